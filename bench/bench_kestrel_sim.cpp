// kestrel-sim: virtual seconds simulated per real second for whole
// scenarios, run as the program runs them (scenario::run_scenario).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "scenario/runner.h"
#include "scenario/scenario.h"

namespace {

namespace fs = std::filesystem;

// `extra`: more keys of the station's own table (files, say).
std::string station(const std::string& name, const std::string& phone, const std::string& other,
                    const std::string& other_phone, const std::string& extra = "") {
  return "[station." + name + "]\nphone = \"" + phone + "\"\nready_at = 1\n" + extra + "[station." + name +
         ".settings]\nPORT = \"1\"\nBAUD = \"2400\"\nDIALPREFIX = \"DT\"\nCALLBACK = \"N\"\n"
         "INITSTRING = \"AT&F E0 S0=1\"\nRECVDIR = \"\"\nSTATION_ID = \"" + name + "\"\nSEND_SIZE = 1024\n"
         "[[station." + name + ".dest]]\nDESTINATION = \"" + other + "\"\nID = 1\nPHONE = \"" + other_phone +
         "\"\nBAUD = \"2400\"\nRETRY = 3\n";
}

// Runs the scenario; `check` says what is wrong with its report, if anything.
void run(benchmark::State& state, const std::string& text,
         const std::function<std::string(const nlohmann::json&)>& check = {}) {
  const scenario::Scenario s = scenario::parse_scenario(text, "bench.toml");
  const fs::path dir = fs::temp_directory_path() / ("kestrel-bench-sim-" + std::to_string(::getpid()));
  double simulated = 0, real = 0;
  for (auto _ : state) {
    std::stringstream report;
    const scenario::Outcome o = scenario::run_scenario(s, dir, report);
    simulated += o.virtual_seconds;
    real += o.real_seconds;
    if (check)
      if (const std::string wrong = check(nlohmann::json::parse(report)); !wrong.empty()) state.SkipWithError(wrong.c_str());
  }
  fs::remove_all(dir);
  state.counters["virtual_per_real"] = simulated / real;
}

// Two stations that entered the ready state and a peer that calls one of
// them once, over 600 virtual seconds: mostly waiting.
void TwoStationsAndAPeerMostlyWaiting(benchmark::State& state) {
  run(state, "start = 2026-05-05T10:00:00\nduration = 600\n" + station("A", "5551000", "B", "5552000") +
                 station("B", "5552000", "A", "5551000") +
                 "[peer.P]\nphone = \"5559000\"\nsteps = [{ at = 300 }, { dial = \"5551000\" }, "
                 "{ expect = 'CONNECT', within = 30 }, { wait = 10 }, { hangup = true }]\n");
}
BENCHMARK(TwoStationsAndAPeerMostlyWaiting)->Unit(benchmark::kSecond)->Iterations(1);

// Two stations moving bytes at 2400 baud: A sends B a 100 KB file (about
// seven minutes of the line), through COMM, the UARTs, the modems and the
// exchange.
void TwoStationsSendingAFileAt2400(benchmark::State& state) {
  run(state, "start = 2026-05-05T10:00:00\nduration = 600\n" + station("A", "5551000", "B", "5552000", "files = { \"OUT/BIG.BIN\" = { size = 102400, seed = 1 } }\n") +
                 "[[station.A.list]]\nDATE = 0\nTIME = 0\nDEST = 1\nSTATUS = \"O\"\nFILE_NAME = \"OUT/BIG.BIN\"\n" +
                 station("B", "5552000", "A", "5551000"),
      [](const nlohmann::json& report) {
        for (const auto& f : report["stations"]["B"]["received"])
          if (f["name"] == "BIG.BIN" && f["size"] == 102400) return std::string();
        return std::string("B did not receive the whole file");
      });
}
BENCHMARK(TwoStationsSendingAFileAt2400)->Unit(benchmark::kSecond)->Iterations(1);

// Two modems on a call at 2400 baud sending each other bytes all the time
// (scripted peers, so both directions are busy at once).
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
