// kestrel-sim: virtual seconds simulated per real second for whole
// scenarios, run as the program runs them (scenario::run_scenario).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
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

// A network of `n` stations S000, S001, ... in the ready state (one a second
// from 1 s on), each knowing all the others; each station of the first half
// has `files` files of `size` bytes queued, one for each of as many stations
// of the second half.
std::string network(int n, int duration, int files, int size) {
  auto name = [](int i) {
    char b[16];
    std::snprintf(b, sizeof b, "S%03d", i);
    return std::string(b);
  };
  auto phone = [](int i) { return std::to_string(5500000 + i); };
  std::string out = "start = 2026-05-05T10:00:00\nduration = " + std::to_string(duration) + "\nseed = 3\n";
  const int half = n / 2;
  for (int i = 0; i < n; ++i) {
    const std::string s = "station." + name(i);
    std::string queued, lists;
    for (int k = 0; k < files && i < half && n > 1; ++k) {
      const int to = half + (i + k) % (n - half);
      const std::string file = "OUT/F" + std::to_string(i) + "TO" + std::to_string(to) + ".BIN";
      queued += (queued.empty() ? "" : ", ") + ("\"" + file + "\" = { size = " + std::to_string(size) +
                                                ", seed = " + std::to_string(i * 100 + k) + " }");
      lists += "[[" + s + ".list]]\nDATE = 0\nTIME = 0\nDEST = " + std::to_string(to + 1) +
               "\nSTATUS = \"O\"\nFILE_NAME = \"" + file + "\"\n";
    }
    out += "[" + s + "]\nphone = \"" + phone(i) + "\"\nready_at = " + std::to_string(1 + i) + "\n";
    if (!queued.empty()) out += "files = { " + queued + " }\n";
    out += "[" + s + ".settings]\nPORT = \"1\"\nBAUD = \"2400\"\nDIALPREFIX = \"DT\"\nCALLBACK = \"N\"\n"
           "INITSTRING = \"AT&F E0 S0=1\"\nRECVDIR = \"\"\nSTATION_ID = \"" + name(i) + "\"\nSEND_SIZE = 1024\n";
    // Only a network with files needs its destinations (and a thousand
    // stations knowing each other would be a million records to write).
    for (int j = 0; j < n && files > 0; ++j)
      if (j != i)
        out += "[[" + s + ".dest]]\nDESTINATION = \"" + name(j) + "\"\nID = " + std::to_string(j + 1) +
               "\nPHONE = \"" + phone(j) + "\"\nBAUD = \"2400\"\nRETRY = 3\n";
    out += lists;
  }
  return out;
}

// A chain's nightly polling: `stations` stations through `hours` of a night
// from 22:00, one in fifty of them a hub (H000, ...) that waits in the ready
// state from the start, the others stores (S0000, ...) each with one or two
// files of 2 to 20 KB for its hub, which it calls once it enters the ready
// state at a moment of the night drawn from `seed` (in its first three
// quarters, so that the calls, the busy hubs and the retries are over by its
// end).
std::string nightly_polling(int stations, int hours, std::uint64_t seed) {
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto draw = [&](std::uint64_t below) {  // splitmix64: the same on every host
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) % below;
  };
  const int hubs = std::max(1, stations / 50);
  auto hub_name = [](int h) {
    char b[16];
    std::snprintf(b, sizeof b, "H%03d", h);
    return std::string(b);
  };
  auto settings = [](const std::string& s, const std::string& id) {
    return "[" + s + ".settings]\nPORT = \"1\"\nBAUD = \"2400\"\nDIALPREFIX = \"DT\"\nCALLBACK = \"N\"\n"
           "INITSTRING = \"AT&F E0 S0=1\"\nRECVDIR = \"IN/\"\nSTATION_ID = \"" + id + "\"\nSEND_SIZE = 1024\n";
  };
  std::string out = "start = 2026-05-05T22:00:00\nduration = " + std::to_string(hours * 3600) + "\nseed = " +
                    std::to_string(seed) + "\n";
  for (int h = 0; h < hubs; ++h)
    out += "[station." + hub_name(h) + "]\nphone = \"" + std::to_string(7000000 + h) + "\"\nready_at = 1\n" +
           settings("station." + hub_name(h), hub_name(h));
  const std::uint64_t window = static_cast<std::uint64_t>(hours) * 3600 * 3 / 4;
  for (int i = 0; i < stations - hubs; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "S%04d", i);
    const std::string name = b, s = "station." + name;
    const int hub = i % hubs;
    std::string files, lists;
    for (int k = 0, n = 1 + static_cast<int>(draw(2)); k < n; ++k) {
      const std::string file = "OUT/" + name + "-" + std::to_string(k) + ".DAT";
      files += (files.empty() ? "" : ", ") + ("\"" + file + "\" = { size = " + std::to_string(2000 + draw(18001)) +
                                              ", seed = " + std::to_string(i * 2 + k) + " }");
      lists += "[[" + s + ".list]]\nDEST = 1\nSTATUS = \"O\"\nFILE_NAME = \"" + file + "\"\n";
    }
    out += "[" + s + "]\nphone = \"" + std::to_string(5000000 + i) + "\"\nready_at = " +
           std::to_string(60 + draw(window)) + "\nfiles = { " + files + " }\n" + settings(s, name) + "[[" + s +
           ".dest]]\nDESTINATION = \"" + hub_name(hub) + "\"\nID = 1\nPHONE = \"" + std::to_string(7000000 + hub) +
           "\"\nBAUD = \"2400\"\nRETRY = 20\n" + lists;
  }
  return out;
}

// A report without the lists that grow with virtual time (traces, modem
// dialogues, snapshots), which no check looks at.
nlohmann::json parse_without_long_lists(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, [](int, nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    return !(event == nlohmann::json::parse_event_t::key &&
             (parsed == "trace" || parsed == "modem" || parsed == "snapshots"));
  });
}

// Runs the scenario on `threads` threads; `check` says what is wrong with its
// report, if anything. Counters: virtual seconds per real second, and
// station-virtual-seconds (stations and peers) per CPU second of the run
// (all its threads').
void run(benchmark::State& state, const std::string& text,
         const std::function<std::string(const nlohmann::json&)>& check = {}, int threads = 1) {
  const scenario::Scenario s = scenario::parse_scenario(text, "bench.toml");
  const fs::path dir = fs::temp_directory_path() / ("kestrel-bench-sim-" + std::to_string(::getpid()));
  const double machines = static_cast<double>(s.stations.size() + s.peers.size());
  double simulated = 0, real = 0, cpu = 0;
  // The report goes to a file, as kestrel-sim writes it: held in memory, a
  // long night's would be most of the peak memory measured.
  const fs::path report_file = fs::temp_directory_path() / ("kestrel-bench-report-" + std::to_string(::getpid()));
  for (auto _ : state) {
    scenario::Outcome o;
    {
      std::ofstream report(report_file);
      // As many threads as asked, however few the machines for each.
      o = scenario::run_scenario(s, dir, report, {.threads = threads, .machines_per_thread = 1});
    }
    simulated += o.virtual_seconds;
    real += o.real_seconds;
    cpu += o.cpu_seconds;
    if (check)
      if (const std::string wrong = check(parse_without_long_lists(report_file)); !wrong.empty())
        state.SkipWithError(wrong.c_str());
  }
  fs::remove_all(dir);
  fs::remove(report_file);
  state.counters["virtual_per_real"] = simulated / real;
  state.counters["station_seconds_per_cpu_second"] = machines * simulated / cpu;
}

// One station in the ready state through a whole day, waiting for a call.
void OneStationWaiting24Hours(benchmark::State& state) { run(state, network(1, 86400, 0, 0)); }
BENCHMARK(OneStationWaiting24Hours)->Unit(benchmark::kSecond)->Iterations(1);

// Ten stations, five of them with two 20 KB files each for the other five,
// over half an hour: calls, busy lines, retries and waiting; on 1 and 8
// threads (the argument).
void TenStationsWithFilesForEachOther(benchmark::State& state) {
  run(
      state, network(10, 1800, 2, 20000),
      [](const nlohmann::json& report) {
        for (int i = 5; i < 10; ++i)
          if (report["stations"]["S00" + std::to_string(i)]["received"].size() != 2)
            return "S00" + std::to_string(i) + " did not receive both its files";
        return std::string();
      },
      static_cast<int>(state.range(0)));
}
BENCHMARK(TenStationsWithFilesForEachOther)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);

// A chain's nightly polling (nightly_polling): stations, hours, threads.
// The thousand stations through twelve hours take long: run them alone
// (--benchmark_filter=NightlyPolling/stations:1000/hours:12), under
// /usr/bin/time -v for the peak memory.
// A shorter night is the same night's first hours: not every store has
// had its turn by its end, and only the whole night is checked.
void NightlyPolling(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0)), hours = static_cast<int>(state.range(1));
  const auto every_file_arrived = [stations](const nlohmann::json& report) {
        std::size_t received = 0;
        for (const auto& [name, station] : report["stations"].items())
          if (name[0] == 'H') received += station["received"].size();
        return received >= static_cast<std::size_t>(stations - std::max(1, stations / 50))
                   ? std::string()
                   : "the hubs received " + std::to_string(received) + " files, fewer than one a store";
  };
  run(state, nightly_polling(stations, hours, 7),
      hours >= 12 ? std::function<std::string(const nlohmann::json&)>(every_file_arrived) : nullptr,
      static_cast<int>(state.range(2)));
}
BENCHMARK(NightlyPolling)
    ->ArgNames({"stations", "hours", "threads"})
    ->Args({100, 1, 1})
    ->Args({100, 1, 8})
    ->Args({1000, 1, 1})
    ->Args({1000, 1, 8})
    ->Args({1000, 12, 8})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The same network at 1, 10, 100 and 1000 stations (the first argument) for ten
// virtual minutes, all waiting or (the second argument 2) half of them with
// two 20 KB files for the other half: what a station-second costs as the
// world grows.
void NetworkOfStations(benchmark::State& state) {
  run(state, network(static_cast<int>(state.range(0)), 600, static_cast<int>(state.range(1)), 20000));
}
BENCHMARK(NetworkOfStations)
    ->ArgNames({"stations", "files"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({10, 2})
    ->Args({100, 2})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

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
