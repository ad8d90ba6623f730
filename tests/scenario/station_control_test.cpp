// kestrel-sim with the Function Menu: "Initialize Modem" as an operator
// chooses it, the modem it sets up answering a peer's call, and the stop
// box of a station without settings answered by the scenario's keys.
#include <gtest/gtest.h>

#include <string>

#include "kestrel_sim_fixture.h"

namespace scenario_test {
namespace {

using nlohmann::json;

// Main menu: "Standby for Function"; Function Menu: "Initialize Modem".
const std::string kInitializeModem = "<Home><Enter>I<Enter>";

bool has_line(const json& lines, const std::string& direction, const std::string& text) {
  for (const auto& l : lines)
    if (l[1] == direction && l[2] == text) return true;
  return false;
}

TEST_F(KestrelSimTest, PeerCallsAStationWhoseOperatorInitializedAnAnsweringModem) {
  const SimResult r = sim(world(40) + R"(
[station.A]
phone = "5551000"
keys = [[1, ")" + kInitializeModem + R"("]]
[station.A.settings]
PORT = "1"
BAUD = "2400"
INITSTRING = "AT&F E0 S0=1"
[peer.P]
phone = "5559000"
steps = [{ at = 10 }, { dial = "5551000" }, { expect = 'CONNECT 2400', within = 20 }, { send = 'hello' },
         { wait = 2 }, { hangup = true }]
)");
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& a = r.report["stations"]["A"];
  // The trace: the escape and the init line with its " H", on the status line.
  ASSERT_EQ(a["trace"].size(), 2u) << a["trace"];
  EXPECT_EQ(a["trace"][0][1], "O");
  EXPECT_EQ(a["trace"][0][2], "+++");
  EXPECT_EQ(a["trace"][1][2], "AT&F E0 S0=1 H");
  EXPECT_LT(a["trace"][0][0].get<double>(), a["trace"][1][0].get<double>());
  // The modem lines: what went to the modem, what it said, the call.
  for (const auto& [direction, text] : {std::pair{"<", "+++"}, {"<", "AT&F E0 S0=1 H"}, {">", "OK"},
                                        {">", "RING"}, {">", "CONNECT 2400"}, {">", "NO CARRIER"}})
    EXPECT_TRUE(has_line(a["modem"], direction, text)) << direction << " " << text << "\n" << a["modem"];
  // The call, from the peer's number, with the peer's five bytes.
  ASSERT_EQ(a["calls"].size(), 1u) << a["calls"];
  const json& call = a["calls"][0];
  EXPECT_EQ(call["direction"], "in");
  EXPECT_EQ(call["number"], "5559000");
  EXPECT_GE(call["start"].get<double>(), 10.0);
  EXPECT_LT(call["start"].get<double>(), call["connect"].get<double>());
  EXPECT_LT(call["connect"].get<double>(), call["end"].get<double>());
  EXPECT_EQ(call["bytes_received"], 5);
  EXPECT_EQ(call["bytes_sent"], 0);
  // INITMODEM's tone at its end.
  ASSERT_EQ(a["beeps"].size(), 1u);
  EXPECT_EQ(a["beeps"][0][1], 150);
  EXPECT_EQ(a["beeps"][0][2], 16);
  EXPECT_EQ(r.report["peers"]["P"]["misses"], json::array());
}

TEST_F(KestrelSimTest, InitializeModemWithoutSettingsShowsTheStopBoxThatKeysAnswer) {
  const std::string station = R"(
[station.A]
phone = "1"
snapshots = [3]
)";
  // Left in the box: reported with its text at the end.
  const SimResult waiting = sim(world(5) + station + "keys = [[1, \"" + kInitializeModem + "\"]]\n");
  ASSERT_EQ(waiting.status, 0) << waiting.errors;
  EXPECT_EQ(waiting.report["stations"]["A"]["stop_box"], "SETTINGS RECORD NOT FOUND");
  EXPECT_EQ(waiting.report["stations"]["A"]["modem"], json::array());  // the port untouched
  // Enter continues: back in the Function Menu, no box left.
  const SimResult answered =
      sim(world(5) + station + "keys = [[1, \"" + kInitializeModem + "\"], [4, \"<Enter>\"]]\n");
  ASSERT_EQ(answered.status, 0) << answered.errors;
  const json& a = answered.report["stations"]["A"];
  EXPECT_TRUE(shows(a["snapshots"][0][1], "SETTINGS RECORD NOT FOUND"));
  EXPECT_TRUE(a["stop_box"].is_null());
  EXPECT_TRUE(shows(a["screen"], "Function Menu"));
  EXPECT_FALSE(shows(a["screen"], "SETTINGS RECORD NOT FOUND"));
}

// Quit before anyone chose "Initialize Modem": CLOSEP's commands go out on
// COM1 at the line the firmware left it at, the modem takes them and answers,
// and the closing page lasts its usual time (two 2.1-second guards, 16
// characters at 2400 baud, three tones of a quarter second).
TEST_F(KestrelSimTest, QuitWithoutInitializeModemClosesInTheClosingPagesTime) {
  const SimResult r = sim(world(30) + "[station.A]\nphone = \"1\"\nkeys = [[1, \"Q<Enter>\"]]\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& a = r.report["stations"]["A"];
  for (const auto& [direction, text] : {std::pair{"<", "+++"}, {"<", "AT H0 S0=0 "}, {">", "OK"}})
    EXPECT_TRUE(has_line(a["modem"], direction, text)) << direction << " " << text << "\n" << a["modem"];
  ASSERT_TRUE(a["ended"].is_object());
  const double closing = a["ended"]["at"].get<double>() - 1.05;  // from the Enter, 50 ms after the Q
  EXPECT_GT(closing, 4.95);
  EXPECT_LT(closing, 5.2);
}

}  // namespace
}  // namespace scenario_test
