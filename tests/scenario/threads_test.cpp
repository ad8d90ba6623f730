// The stations' machines on several threads: the same report as on one,
// byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrel_sim_fixture.h"
#include "scenario/runner.h"
#include "scenario/scenario.h"

namespace scenario_test {
namespace {

using nlohmann::json;

// A station that enters the ready state at `ready_at`, answers and calls at
// 2400 baud, knowing the stations of `others` (name, phone) as destinations
// 1, 2, ...; `extra`: more of its keys.
std::string busy_station(const std::string& name, const std::string& phone, int ready_at,
                         const std::vector<std::pair<std::string, std::string>>& others, const std::string& extra) {
  std::string s = "[station." + name + "]\nphone = \"" + phone + "\"\nready_at = " + std::to_string(ready_at) + "\n" +
                  extra + "[station." + name +
                  ".settings]\nPORT = \"1\"\nBAUD = \"2400\"\nDIALPREFIX = \"DT\"\nCALLBACK = \"N\"\n"
                  "INITSTRING = \"AT&F E0 S0=1\"\nRECVDIR = \"IN/\"\nSTATION_ID = \"" + name + "\"\nSEND_SIZE = 512\n";
  for (std::size_t i = 0; i < others.size(); ++i)
    s += "[[station." + name + ".dest]]\nDESTINATION = \"" + others[i].first + "\"\nID = " + std::to_string(i + 1) +
         "\nPHONE = \"" + others[i].second + "\"\nBAUD = \"2400\"\nRETRY = 5\n";
  return s;
}

// A queued file of `size` bytes for destination `dest`, as `extra` of busy_station.
std::string queued(const std::string& name, const std::string& file, int size, int dest) {
  return "files = { \"" + file + "\" = { size = " + std::to_string(size) + ", seed = " + std::to_string(dest) +
         " } }\n[[station." + name + ".list]]\nDEST = " + std::to_string(dest) + "\nSTATUS = \"O\"\nFILE_NAME = \"" +
         file + "\"\n";
}

// The report of `text` run on `threads` threads (each with a machine or
// more), without its real_seconds.
json report_on(const std::string& text, int threads) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kestrel-threads-" + std::to_string(::getpid()) + "-" + std::to_string(threads));
  std::stringstream out;
  scenario::run_scenario(scenario::parse_scenario(text, "busy.toml"), dir, out,
                         {.threads = threads, .machines_per_thread = 1});
  std::filesystem::remove_all(dir);
  json report = json::parse(out.str());
  report.erase("real_seconds");
  return report;
}

TEST(Threads, TheReportIsTheSameOnOneThreadAndOnSixteen) {
  // Stations sending one another files (so that some find the other busy
  // and call again), a peer ringing one of them, over a line that drops,
  // corrupts and doubles bytes and cuts long calls.
  const std::vector<std::pair<std::string, std::string>> all = {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}};
  const std::string text = R"([line]
latency_ms = 5
drop = 0.0001
corrupt = 0.0002
duplicate = 0.0001
cut_after = 25
[peer.P]
phone = "9"
steps = [{ at = 30 }, { dial = "4" }, { expect = 'CONNECT', within = 20 }, { wait = 2 }, { hangup = true }]
)" + busy_station("A", "1", 1, all, queued("A", "OUT/ab.bin", 1500, 2)) +
                           busy_station("B", "2", 4, all, queued("B", "OUT/bc.bin", 2000, 3)) +
                           busy_station("C", "3", 8, all, queued("C", "OUT/ca.bin", 2500, 1)) +
                           busy_station("D", "4", 12, all, "");
  for (const int seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string scenario = world(100, seed) + text;
    const json one = report_on(scenario, 1);
    EXPECT_EQ(one.dump(), report_on(scenario, 16).dump());
    // It was busy: calls that connected (each end counts), files that arrived.
    std::size_t connected = 0, received = 0;
    for (const auto& [name, station] : one["stations"].items()) {
      for (const auto& call : station["calls"]) connected += !call["connect"].is_null();
      received += station["received"].size();
    }
    EXPECT_GE(connected, 5u);  // two calls between stations (both ends), the peer's
    EXPECT_GE(received, 2u);
  }
}

}  // namespace
}  // namespace scenario_test
