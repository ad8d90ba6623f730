// Stations with files for each other that enter their ready state together
// (started at one moment, as after a power cut, or seconds apart): every file
// arrives whole at the other side and every queue entry is marked "S". Each
// station calls while the others do: a caller that arrives while a station
// prepares to dial must be served as a caller, and calls that fail together
// must not be retried in step.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel_sim_fixture.h"

namespace scenario_test {
namespace {

using nlohmann::json;

struct Net {
  int stations = 2;
  std::string callback = "N";
  double stagger = 0;     // seconds between one station's ready state and the next's
  double duration = 600;  // virtual seconds
  int seed = 1;
};

std::string name_of(int i) { return "S" + std::to_string(i); }
std::string phone_of(int i) {
  char number[16];
  std::snprintf(number, sizeof number, "555%04d", i);
  return number;
}
// The destinations station i sends to: the next one, and with more than two
// stations the third after it too.
std::vector<int> targets(const Net& net, int i) {
  std::vector<int> t{(i + 1) % net.stations};
  if (net.stations > 3) t.push_back((i + 3) % net.stations);
  return t;
}
std::string file_of(int from, int to) { return "F" + std::to_string(from) + "T" + std::to_string(to) + ".BIN"; }

// Every station knows every other as destination ID (index + 1) with RETRY 3,
// receives into IN/ and sends each target a file of its own (about 2000
// bytes).
std::string scenario(const Net& net) {
  std::ostringstream s;
  s << world(net.duration, net.seed);
  for (int i = 0; i < net.stations; ++i) {
    const std::string n = name_of(i);
    s << "\n[station." << n << "]\nphone = \"" << phone_of(i) << "\"\nready_at = " << 2 + i * net.stagger
      << "\nfiles = { \"IN/KEEP\" = { text = \"\" }";
    for (const int t : targets(net, i))
      s << ", \"OUT/" << file_of(i, t) << "\" = { size = " << 2000 + 100 * t << ", seed = " << 10 * i + t << " }";
    s << " }\n\n[station." << n << ".settings]\nPORT = \"1\"\nBAUD = \"2400\"\nDIALPREFIX = \"DT\"\nCALLBACK = \""
      << net.callback << "\"\nINITSTRING = \"AT&F E0 S0=1\"\nRECVDIR = \"IN/\"\nSTATION_ID = \"STN" << i
      << "\"\nSEND_SIZE = 1024\n";
    for (int j = 0; j < net.stations; ++j)
      if (j != i)
        s << "\n[[station." << n << ".dest]]\nDESTINATION = \"STN" << j << "\"\nID = " << j + 1 << "\nPHONE = \""
          << phone_of(j) << "\"\nBAUD = \"2400\"\nRETRY = 3\n";
    int k = 0;
    for (const int t : targets(net, i))
      s << "\n[[station." << n << ".list]]\nDATE = 2026-05-05\nTIME = 09:00:0" << k++ << "\nDEST = " << t + 1
        << "\nSTATUS = \"O\"\nFILE_NAME = \"OUT/" << file_of(i, t) << "\"\n";
  }
  return s.str();
}

class StartTogether : public KestrelSimTest {
 protected:
  // Runs the network; every entry "S" and every file byte for byte at its
  // destination. The number of files delivered.
  int run_and_check(const Net& net) {
    const SimResult r = sim(scenario(net));
    EXPECT_EQ(r.status, 0) << r.errors;
    if (r.report.is_null()) return 0;
    int delivered = 0;
    const std::filesystem::path work = dir_ / "work";
    for (int i = 0; i < net.stations; ++i) {
      const json& station = r.report["stations"][name_of(i)];
      for (const auto& e : station["list"]) EXPECT_EQ(e["STATUS"], "S") << name_of(i) << " " << e.dump();
      for (const auto& d : station["dest"]) EXPECT_LT(d["ERR_CNT"], d["RETRY"]) << name_of(i) << " " << d.dump();
      for (const int t : targets(net, i)) {
        const std::string sent = read_text(work / name_of(i) / "OUT" / file_of(i, t));
        const auto arrived = work / name_of(t) / "IN" / file_of(i, t);
        EXPECT_TRUE(std::filesystem::exists(arrived)) << arrived;
        if (std::filesystem::exists(arrived) && read_text(arrived) == sent) ++delivered;
      }
    }
    return delivered;
  }
};

struct Offset {
  std::string callback;
  double seconds;  // B's ready state after A's
};

class StartOffsets : public StartTogether, public ::testing::WithParamInterface<Offset> {};

// Two stations with two files each for the other, B entering its ready
// state 0 to 12 seconds after A. Closer than about 7 seconds, each one's
// modem used to answer the other's call during the escape before its own
// dial command: both took the carrier as their own, sent send requests at
// each other, and failed in step until their retries were used up.
TEST_P(StartOffsets, BothDeliverEverything) {
  const Net net{.stations = 2, .callback = GetParam().callback, .stagger = GetParam().seconds, .duration = 400};
  EXPECT_EQ(run_and_check(net), 2);
}

std::vector<Offset> offsets() {
  std::vector<Offset> all;
  for (const std::string callback : {"N", "Y"})
    for (int tenths = 0; tenths <= 120; tenths += 10) all.push_back({callback, tenths / 10.0});
  for (const std::string callback : {"N", "Y"}) all.push_back({callback, 5.5});  // the watch's last byte after its check was due
  return all;
}

INSTANTIATE_TEST_SUITE_P(Sweep, StartOffsets, ::testing::ValuesIn(offsets()),
                         [](const ::testing::TestParamInfo<Offset>& p) {
                           const int tenths = static_cast<int>(p.param.seconds * 10 + 0.5);
                           return (p.param.callback == "Y" ? "CallBack" : "Direct") + std::to_string(tenths / 10) +
                                  "s" + std::to_string(tenths % 10);
                         });

// Ten stations started at one moment, each with files for two others (20
// in all): every call of the first round met a busy line, and the stations,
// retrying in step, used to deliver none in two hours. All arrive within
// 15 virtual minutes, and no failed call of the crowd uses up a retry.
TEST_F(StartTogether, TenStationsStartedAtOnceDeliverEveryFile) {
  EXPECT_EQ(run_and_check({.stations = 10, .duration = 900}), 20);
}

}  // namespace
}  // namespace scenario_test
