// kestrel-sim: virtual seconds simulated per real second for whole
// scenarios, run as the program runs them (scenario::run_scenario).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "scenario/runner.h"
#include "scenario/scenario.h"

namespace {

namespace fs = std::filesystem;

std::string station(const std::string& name, const std::string& phone, const std::string& other_phone) {
  return "[station." + name + "]\nphone = \"" + phone + "\"\nready_at = 1\n[station." + name +
         ".settings]\nPORT = \"1\"\nBAUD = \"2400\"\nDIALPREFIX = \"DT\"\nCALLBACK = \"N\"\n"
         "INITSTRING = \"AT&F E0 S0=1\"\nRECVDIR = \"IN\"\nSTATION_ID = \"" + name + "\"\nSEND_SIZE = 1024\n"
         "[[station." + name + ".dest]]\nDESTINATION = \"OTHER\"\nID = 1\nPHONE = \"" + other_phone +
         "\"\nBAUD = \"2400\"\nRETRY = 3\n";
}

void run(benchmark::State& state, const std::string& text) {
  const scenario::Scenario s = scenario::parse_scenario(text, "bench.toml");
  const fs::path dir = fs::temp_directory_path() / ("kestrel-bench-sim-" + std::to_string(::getpid()));
  double simulated = 0, real = 0;
  for (auto _ : state) {
    const scenario::Outcome o = scenario::run_scenario(s, dir);
    simulated += o.report["virtual_seconds"].get<double>();
    real += o.report["real_seconds"].get<double>();
  }
  fs::remove_all(dir);
  state.counters["virtual_per_real"] = simulated / real;
}

// Two stations that entered the ready state and a peer that calls one of
// them once, over 600 virtual seconds: mostly waiting.
void TwoStationsAndAPeerMostlyWaiting(benchmark::State& state) {
  run(state, "start = 2026-05-05T10:00:00\nduration = 600\n" + station("A", "5551000", "5552000") +
                 station("B", "5552000", "5551000") +
                 "[peer.P]\nphone = \"5559000\"\nsteps = [{ at = 300 }, { dial = \"5551000\" }, "
                 "{ expect = 'CONNECT', within = 30 }, { wait = 10 }, { hangup = true }]\n");
}
BENCHMARK(TwoStationsAndAPeerMostlyWaiting)->Unit(benchmark::kSecond)->Iterations(1);

// Two modems on a call at 2400 baud sending each other bytes all the time,
// through the UARTs, the modems and the exchange (scripted peers: the
// stations' transfer needs the protocol).
void TwoPeersExchangingBytesAt2400(benchmark::State& state) {
  std::string block;
  for (int i = 0; i < 1000; ++i) block += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\\x00\\xFF";
  std::string sends;
  for (int i = 0; i < 3; ++i) sends += "{ send = '" + block + "' }, ";
  run(state, "start = 2026-05-05T10:00:00\nduration = 600\n"
             "[peer.A]\nphone = \"1\"\nsteps = [{ dial = \"2\" }, { expect = 'CONNECT', within = 30 }, " +
                 sends + "]\n[peer.B]\nphone = \"2\"\nanswer = true\nsteps = [{ expect = 'CONNECT', within = 30 }, " +
                 sends + "]\n");
}
BENCHMARK(TwoPeersExchangingBytesAt2400)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
