// Stations delivering files to each other through kestrel-sim, in their
// ready state, as its report tells it: the files received, the queue, the
// error counts, the calls and the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel_sim_fixture.h"

namespace scenario_test {
namespace {

using nlohmann::json;

// Station A sends to B (its destination 2); B knows A as destination 1 and
// receives into its own directory (a receive directory must exist).
std::string stations(const std::string& b_callback, const std::string& a_files, const std::string& a_list) {
  return R"(
[station.A]
phone = "5551000"
ready_at = 2
files = { )" + a_files + R"( }

[station.A.settings]
PORT = "1"
BAUD = "2400"
DIALPREFIX = "DT"
CALLBACK = "N"
INITSTRING = "AT&F E0 S0=1"
RECVDIR = "IN/"
STATION_ID = "ALPHA"
SEND_SIZE = 2000

[[station.A.dest]]
DESTINATION = "BRAVO"
ID = 2
PHONE = "5552000"
BAUD = "2400"
RETRY = 3
)" + a_list + R"(
[station.B]
phone = "5552000"
ready_at = 2

[station.B.settings]
PORT = "1"
BAUD = "2400"
DIALPREFIX = "DT"
CALLBACK = ")" + b_callback + R"("
INITSTRING = "AT&F E0 S0=1"
RECVDIR = ""
STATION_ID = "BRAVO"
SEND_SIZE = 2000

[[station.B.dest]]
DESTINATION = "ALPHA"
ID = 1
PHONE = "5551000"
BAUD = "2400"
RETRY = 3
)";
}

std::string entry(const std::string& time, const std::string& file) {
  return "\n[[station.A.list]]\nDATE = 2026-05-05\nTIME = " + time + "\nDEST = 2\nSTATUS = \"O\"\nFILE_NAME = \"" + file +
         "\"\n";
}

const json* received(const json& station, const std::string& name) {
  for (const auto& f : station["received"])
    if (f["name"] == name) return &f;
  return nullptr;
}

TEST_F(KestrelSimTest, AFileGoesOutWithoutCallBack) {
  const SimResult r = sim(world(120) + stations("N", "\"OUT/REPORT.TXT\" = { size = 10000, seed = 3 }",
                                                entry("09:00:00", "OUT/REPORT.TXT")));
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& a = r.report["stations"]["A"];
  const json& b = r.report["stations"]["B"];
  const json* file = received(b, "REPORT.TXT");
  ASSERT_NE(file, nullptr) << b["received"].dump();
  EXPECT_EQ((*file)["size"], 10000);
  EXPECT_EQ(a["list"][0]["STATUS"], "S");
  EXPECT_EQ(a["dest"][0]["ERR_CNT"], 0);
  ASSERT_EQ(a["calls"].size(), 1u);
  EXPECT_EQ(a["calls"][0]["direction"], "out");
}

// Three files for B on one call; B demands call-back, so that call is A's
// call and B's call back.
TEST_F(KestrelSimTest, ThreeFilesGoOnTheCallBack) {
  const SimResult r = sim(world(240) + stations("Y",
                                                "\"OUT/ONE.TXT\" = { size = 3000, seed = 1 }, "
                                                "\"OUT/TWO.TXT\" = { size = 5000, seed = 2 }, "
                                                "\"OUT/THREE.TXT\" = { text = \"three\\r\\n\" }",
                                                entry("09:00:00", "OUT/ONE.TXT") + entry("09:00:01", "OUT/TWO.TXT") +
                                                    entry("09:00:02", "OUT/THREE.TXT")));
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& a = r.report["stations"]["A"];
  const json& b = r.report["stations"]["B"];
  for (const std::string name : {"ONE.TXT", "TWO.TXT", "THREE.TXT"}) EXPECT_NE(received(b, name), nullptr) << name;
  for (const auto& e : a["list"]) EXPECT_EQ(e["STATUS"], "S") << e.dump();
  ASSERT_EQ(a["calls"].size(), 2u) << a["calls"].dump();
  EXPECT_EQ(a["calls"][0]["direction"], "out");
  EXPECT_EQ(a["calls"][1]["direction"], "in");
}

// Mend: a hostile caller cannot replace the station's own files. Station A
// receives into its own directory (RECVDIR blank, no call-back); the caller
// announces DEST.DAT and A's help file, which are refused without an ACK (A
// asks for a file name again), then an ordinary file, which arrives.
TEST_F(KestrelSimTest, ACallerCannotReplaceTheStationsOwnFiles) {
  const std::string scenario = world(120) + R"(
[station.A]
phone = "5551000"
ready_at = 2
files = { "HELPER.HLP" = { text = "[MENU]\r\nThe main menu.\r\n" } }

[station.A.settings]
PORT = "1"
BAUD = "2400"
DIALPREFIX = "DT"
CALLBACK = "N"
INITSTRING = "AT&F E0 S0=1"
RECVDIR = ""
STATION_ID = "ALPHA"
SEND_SIZE = 2000

[[station.A.dest]]
DESTINATION = "BRAVO"
ID = 2
PHONE = "5552000"
BAUD = "2400"
RETRY = 3

[peer.HOSTILE]
phone = "5559000"
steps = [
  { at = 10 },
  { dial = "5551000" },
  { expect = 'CONNECT', within = 40 },
  { send = '\x15' },
  { expect = 'FILE=\r', within = 10 },
  { send = 'FILE=12,DEST.DAT\r' },
  { expect = 'FILE=\r', within = 5 },
  { send = 'FILE=12,HELPER.HLP\r' },
  { expect = 'FILE=\r', within = 5 },
  { send = 'FILE=2,OK.TXT\r' },
  { expect = '\x06', within = 5 },
  { send = '\x01\x01\x00\x00\x00\x02\x00ok\xC6\xD9\r' },
  { expect = '\x06', within = 5 },
  { send = '\x01\x00\x00\x00\x00\x00\x00\x00\x00\r' },
  { expect = '\x06', within = 5 },
  { wait = 2 },
  { hangup = true },
]
)";
  const SimResult r = sim(scenario);
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& a = r.report["stations"]["A"];
  EXPECT_TRUE(r.report["peers"]["HOSTILE"]["misses"].empty()) << r.report["peers"]["HOSTILE"].dump();
  // The received text holds no ACK before each new request for a name.
  EXPECT_NE(r.report["peers"]["HOSTILE"]["received"].get<std::string>().find("FILE=\\rFILE=\\rFILE=\\r\\x06"),
            std::string::npos)
      << r.report["peers"]["HOSTILE"]["received"];
  const json* help = received(a, "HELPER.HLP");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ((*help)["size"], 24);
  const json* ok = received(a, "OK.TXT");
  ASSERT_NE(ok, nullptr) << a["received"].dump();
  EXPECT_EQ((*ok)["size"], 2);
  ASSERT_EQ(a["dest"].size(), 1u);
  EXPECT_EQ(a["dest"][0]["DESTINATION"], "BRAVO");
  std::vector<std::string> refused;
  for (const auto& t : a["trace"])
    if (t[1] == "X") refused.push_back(t[2]);
  EXPECT_EQ(refused, (std::vector<std::string>{"OWN FILE REFUSED DEST.DAT", "OWN FILE REFUSED HELPER.HLP"}));
}

// Mend: nobody can hold the line. A caller dials B before A's first send
// check and then sends one byte every 20 seconds, never a send request: B
// hangs up within its minute (the reason on its status line), and A, whose
// dials met a busy line meanwhile, delivers its file.
TEST_F(KestrelSimTest, ACallerThatDripsBytesIsHungUpAndTheNextCallDelivers) {
  std::string drip;
  for (int i = 0; i < 9; ++i) drip += "  { wait = 20 },\n  { send = 'x' },\n";
  const std::string scenario = world(500) +
                               stations("N", "\"OUT/REPORT.TXT\" = { size = 3000, seed = 3 }",
                                        entry("09:00:00", "OUT/REPORT.TXT")) +
                               R"(
[peer.SLOW]
phone = "5559000"
steps = [
  { at = 3 },
  { dial = "5552000" },
  { expect = 'CONNECT', within = 40 },
)" + drip + R"(]
)";
  const SimResult r = sim(scenario);
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& a = r.report["stations"]["A"];
  const json& b = r.report["stations"]["B"];
  EXPECT_TRUE(r.report["peers"]["SLOW"]["misses"].empty()) << r.report["peers"]["SLOW"].dump();
  // The peer's call: the first B answered, over within 70 seconds of its connect.
  ASSERT_FALSE(b["calls"].empty());
  const json& held = b["calls"][0];
  EXPECT_EQ(held["direction"], "in");
  ASSERT_FALSE(held["end"].is_null());
  EXPECT_LT(held["end"].get<double>() - held["connect"].get<double>(), 70) << held.dump();
  bool reason = false;
  for (const auto& t : b["trace"]) reason = reason || (t[1] == "X" && t[2] == "NO SEND REQUEST");
  EXPECT_TRUE(reason);
  EXPECT_NE(received(b, "REPORT.TXT"), nullptr) << b["received"].dump();
  EXPECT_EQ(a["list"][0]["STATUS"], "S");
}

}  // namespace
}  // namespace scenario_test
