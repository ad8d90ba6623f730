// kestrel-sim through the program itself: scenario files right and wrong,
// the operator's keys and the screen, the data files before and after, the
// peers with their scripts and the line's faults, determinism.
#include <gtest/gtest.h>

#include <string>

#include "kestrel_sim_fixture.h"

namespace scenario_test {
namespace {

using nlohmann::json;

// --- Scenario files that are wrong ---------------------------------------------

struct BadCase {
  // Becomes the last part of the test's name, so it must be unique and hold only characters that a
  // test name may have.
  const char* name;
  // The whole scenario file. Its line count matters, since the message quotes a line number.
  std::string text;
  std::string message;  // what standard error says, after "kestrel-sim: "
};

// Joins the fixture that runs the simulator with one BadCase per test, read through GetParam().
class BadScenario : public KestrelSimTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadScenario, IsRefusedWithFileLineAndKeyAndExit2) {
  const SimResult r = sim(GetParam().text, "bad.toml");
  EXPECT_EQ(r.status, 2) << r.errors;
  // Compares all of standard error, so a second message or a changed wording fails the test as
  // well.
  EXPECT_EQ(r.errors, "kestrel-sim: " + GetParam().message + "\n");
  // run_file deletes an old report before each run and parses one only if it finds text there;
  // null therefore means that none was written.
  EXPECT_TRUE(r.report.is_null());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "work")) << "nothing is set up for a wrong scenario";
}

const std::string kStation = "[station.A]\nphone = \"1\"\n";

// "0, 0, ... 0": `n` of them.
std::string many_zeros(std::size_t n) {
  std::string s;
  // No comma before the first element: n = 3 gives "0, 0, 0".
  for (std::size_t i = 0; i < n; ++i) s += i ? ", 0" : "0";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenario,
    ::testing::Values(
        BadCase{"Syntax", world(5) + "[station.A\n", "bad.toml:4: Error while parsing table header: expected ']', saw '\\n'"},
        BadCase{"UnknownTopKey", world(5) + "durration = 5\n", "bad.toml:4: durration: unknown key"},
        BadCase{"UnknownStationKey", world(5) + kStation + "redy_at = 3\n", "bad.toml:6: station.A.redy_at: unknown key"},
        BadCase{"UnknownSettingsField", world(5) + kStation + "[station.A.settings]\nBAUDS = \"2400\"\n",
                "bad.toml:7: station.A.settings.BAUDS: unknown key (the fields are PORT, BAUD, DIALPREFIX, "
                "CALLBACK, INITSTRING, RECVDIR, STATION_ID, SEND_SIZE)"},
        BadCase{"UnknownPeerStep", world(5) + "[peer.P]\nphone = \"2\"\nsteps = [{ dail = \"1\" }]\n",
                "bad.toml:6: peer.P.steps[0].dail: unknown key"},
        BadCase{"WrongType", world(5) + "[station.A]\nphone = 5551000\n", "bad.toml:5: station.A.phone: expected a string"},
        BadCase{"WrongTypeInARecord", world(5) + kStation + "[[station.A.dest]]\nID = \"2\"\n",
                "bad.toml:7: station.A.dest[0].ID: expected an integer"},
        BadCase{"TextTooLong", world(5) + kStation + "[station.A.settings]\nPORT = \"12\"\n",
                "bad.toml:7: station.A.settings.PORT: longer than the field's 1 characters"},
        BadCase{"NumberOutOfRange", world(5) + kStation + "[[station.A.dest]]\nRETRY = 256\n",
                "bad.toml:7: station.A.dest[0].RETRY: out of the field's range 0 to 255"},
        BadCase{"PhoneNumberUsedTwice", world(5) + kStation + "[peer.P]\nphone = \"1\"\n",
                "bad.toml:7: peer.P.phone: the number 1 is used twice (also by station.A.phone (line 5))"},
        BadCase{"DestinationIdUsedTwice", world(5) + kStation + "[[station.A.dest]]\nID = 2\n[[station.A.dest]]\nID = 2\n",
                "bad.toml:9: station.A.dest[1].ID: the ID 2 is used twice (also by station.A.dest[0])"},
        BadCase{"UnknownKeyName", world(5) + kStation + "keys = [[1, \"<Entr>\"]]\n",
                "bad.toml:6: station.A.keys[0]: no key is named <Entr>"},
        BadCase{"BadEscape", world(5) + "[peer.P]\nphone = \"2\"\nsteps = [{ send = '\\q' }]\n",
                "bad.toml:6: peer.P.steps[0].send: unknown escape '\\q' (the escapes are \\xHH, \\r, \\n and \\\\)"},
        BadCase{"MissingDuration", "start = 2026-05-05T10:00:00\n", "bad.toml:1: duration: missing"},
        BadCase{"StartWithOffset", "start = 2026-05-05T10:00:00Z\nduration = 5\n",
                "bad.toml:1: start: expected a local date-time (2026-05-05T10:00:00)"},
        BadCase{"SecondsOutOfRange", world(5) + "[peer.P]\nphone = \"2\"\nsteps = [{ expect = 'x', within = 1e12 }]\n",
                "bad.toml:6: peer.P.steps[0].within: expected seconds from 0 to less than 1000000000"},
        BadCase{"TextWithoutCodePage437Form", world(5) + kStation + "[station.A.settings]\nSTATION_ID = \"\u20AC\"\n",
                "bad.toml:7: station.A.settings.STATION_ID: \"\xE2\x82\xAC\" (U+20AC) has no code page 437 form, in which the station keeps its text"},
        BadCase{"FileOutsideTheStation", world(5) + kStation + "files = { \"../x\" = { text = \"a\" } }\n",
                "bad.toml:6: station.A.files.\"../x\": a path relative to the station's directory, without \"..\""},
        BadCase{"NegativeFileSize", world(5) + kStation + "files = { \"x\" = { size = -1, seed = 1 } }\n",
                "bad.toml:6: station.A.files.\"x\".size: expected 0 bytes or more"},
        BadCase{"TooManySnapshots", world(5) + kStation + "snapshots = [" + many_zeros(1'000'001) + "]\n",
                "bad.toml:6: station.A.snapshots: expected at most 1000000 times, not 1000001"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(KestrelSimTest, MissingScenarioFileIsExit2) {
  // Calls run_file directly, because sim() would first write the file that has to be missing.
  const SimResult r = run_file("nowhere.toml");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.errors.find("nowhere.toml: cannot be read"), std::string::npos) << r.errors;
}

// --- A station: its disk, its operator, its screen --------------------------------

TEST_F(KestrelSimTest, DataFilesAndFilesAreThereAtTheStartAndReportedAtTheEnd) {
  // The records are listed against their key order, and several leave fields out, so the report
  // shows both the sorting and the defaults. RECVDIR names the directory in which the scenario's
  // own files are placed, which is why they are reported as received.
  const SimResult r = sim(world(3) + R"(
[station.A]
phone = "5551000"
files = { "OUT/abc.txt" = { text = "abc" }, "OUT/sub/gen.bin" = { size = 1000, seed = 9 } }
[station.A.settings]
PORT = "1"
BAUD = "2400"
RECVDIR = "OUT"
SEND_SIZE = 1024
[[station.A.dest]]
DESTINATION = "BRAVO"
ID = 2
PHONE = "5552000"
RETRY = 3
[[station.A.dest]]
DESTINATION = "ALPHA"
ID = -1
[[station.A.list]]
DATE = 2026-05-06
TIME = 08:30:00.25
DEST = 2
STATUS = "O"
FILE_NAME = "OUT/abc.txt"
[[station.A.list]]
DEST = 2
)");
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& a = r.report["stations"]["A"];
  // Left out: blank text, 0 numbers, dates and times 0; in key order.
  EXPECT_EQ(a["list"], json::parse(R"([
      {"DATE": 0, "TIME": 0, "DEST": 2, "STATUS": "", "FILE_NAME": ""},
      {"DATE": "2026-05-06", "TIME": "08:30:00.25", "DEST": 2, "STATUS": "O", "FILE_NAME": "OUT/abc.txt"}])"));
  // BRAVO was written first but comes second, and the negative ID survives being stored and read
  // back.
  EXPECT_EQ(a["dest"], json::parse(R"([
      {"DESTINATION": "ALPHA", "ID": -1, "PHONE": "", "BAUD": "", "ERR_CNT": 0, "RETRY": 0},
      {"DESTINATION": "BRAVO", "ID": 2, "PHONE": "5552000", "BAUD": "", "ERR_CNT": 0, "RETRY": 3}])"));
  ASSERT_EQ(a["received"].size(), 2u);
  // The hash is the published SHA-256 test value for the three bytes "abc", so the expected result
  // does not depend on the simulator.
  EXPECT_EQ(a["received"][0], json::parse(R"({"name": "abc.txt", "size": 3,
      "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})"));
  // Names are relative to RECVDIR and include subdirectories: OUT/sub/gen.bin becomes sub/gen.bin.
  EXPECT_EQ(a["received"][1]["name"], "sub/gen.bin");
  EXPECT_EQ(a["received"][1]["size"], 1000);
  // The station found its files: the main menu, no stop box.
  EXPECT_TRUE(shows(a["screen"], "Kestrel File Transfer Program"));
  // Null in both places: no stop box is open, and the program was still running when the 3 seconds
  // were over.
  EXPECT_TRUE(a["stop_box"].is_null());
  EXPECT_TRUE(a["ended"].is_null());
}

TEST_F(KestrelSimTest, KeysAreTypedAtTheirTimesAndSnapshotsShowTheScreen) {
  // Down and Enter: "Set Parameters"; Esc does not leave the menu; at 3 s
  // "Modem Times" (M), left at once by Enter on the on day, the on time
  // blank (Confirm), Enter at Confirm.
  const SimResult r = sim(world(6) + R"(
[station.A]
phone = "1"
keys = [[1, "<Down><Enter>"], [2, "<Esc>"], [3, "M<Enter>"], [4.5, "<Enter><Enter><Enter>"]]
snapshots = [0.5, 1.5, 2.5, 4, 5.5]
)");
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& shots = r.report["stations"]["A"]["snapshots"];
  ASSERT_EQ(shots.size(), 5u);
  // A snapshot is a pair: the time asked for, then the screen as an array of its 25 rows.
  EXPECT_EQ(shots[0][0], 0.5);
  EXPECT_EQ(shots[0][1].size(), 25u);
  EXPECT_TRUE(shows(shots[0][1], "Standby for Function"));
  // At 0.5 s no key has been typed yet; Down and Enter come at 1 s.
  EXPECT_FALSE(shows(shots[0][1], "Parameter Setup"));
  EXPECT_TRUE(shows(shots[1][1], "Parameter Setup"));
  // Taken at 2.5 s, half a second after Esc, which has to leave this menu in place.
  EXPECT_TRUE(shows(shots[2][1], "Parameter Setup"));
  EXPECT_TRUE(shows(shots[3][1], "MODEM ON & OFF TIMES"));
  EXPECT_EQ(shots[4][1], shots[2][1]);  // and gone again
  // The last key is typed at 4.5 s, so the screen at the end of the run is the one from 5.5 s.
  EXPECT_EQ(r.report["stations"]["A"]["screen"], shots[4][1]);
}

TEST_F(KestrelSimTest, ModemTimesAreEnteredThroughTheirScreenRightAfterStartUp) {
  // The scenario has no keys of its own: the simulator fills the screen in from the modem_times
  // table. The snapshot at 1.9 s catches the values on that screen, the one at 3.5 s the menu
  // after it.
  const SimResult r = sim(world(4) + R"(
[station.A]
phone = "1"
snapshots = [1.9, 3.5]
[station.A.modem_times]
ON_DAY = 2026-05-06
ON_TIME = 08:00:00
OFF_DAY = 2026-05-07
OFF_TIME = 18:00:00
)");
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& shots = r.report["stations"]["A"]["snapshots"];
  EXPECT_TRUE(shows(shots[0][1], "On day :05/06/2026"));
  EXPECT_TRUE(shows(shots[0][1], "On time:08:00:00"));
  EXPECT_TRUE(shows(shots[0][1], "Off day :05/07/2026"));
  EXPECT_TRUE(shows(shots[1][1], "Standby for Function"));  // back in the main menu
  EXPECT_FALSE(shows(shots[1][1], "MODEM ON & OFF TIMES"));
}

TEST_F(KestrelSimTest, StopBoxWaitsForKeysAndIsReportedWithItsText) {
  // No key follows Ctrl-Break, so the box is still open when the run stops.
  const SimResult r = sim(world(3) + "[station.A]\nphone = \"1\"\nkeys = [[1, \"<CtrlBreak>\"]]\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.report["stations"]["A"]["stop_box"], "Ctrl-Break");
  EXPECT_TRUE(r.report["stations"]["A"]["ended"].is_null());
  // A program waiting in a box has not ended, so the run lasts its full 3 seconds instead of
  // stopping early.
  EXPECT_EQ(r.report["virtual_seconds"], 3.0);
}

TEST_F(KestrelSimTest, HowTheProgramEndedDecidesTheExitStatus) {
  // Quit: the run ends early, when the only station's program has ended.
  const SimResult quit = sim(world(30) + "[station.A]\nphone = \"1\"\nkeys = [[1, \"Q<Enter>\"]]\n");
  EXPECT_EQ(quit.status, 0) << quit.errors;
  const json& ended = quit.report["stations"]["A"]["ended"];
  ASSERT_TRUE(ended.is_object());
  // Q is typed at 1 s, so the end has to come later than that, and well before the 30 seconds of
  // the scenario.
  EXPECT_GT(ended["at"].get<double>(), 1.0);
  EXPECT_EQ(ended["could_not_go_on"], false);
  EXPECT_LT(quit.report["virtual_seconds"].get<double>(), 30.0);
  // Esc in the Ctrl-Break box ends it as asked.
  const SimResult broken =
      sim(world(30) + "[station.A]\nphone = \"1\"\nkeys = [[1, \"<CtrlBreak>\"], [2, \"<Esc>\"]]\n");
  EXPECT_EQ(broken.status, 0) << broken.errors;
  // The text of the last box is kept with the end even though the exit status is 0.
  EXPECT_EQ(broken.report["stations"]["A"]["ended"]["stop_box"], "Ctrl-Break");
  EXPECT_EQ(broken.report["stations"]["A"]["ended"]["could_not_go_on"], false);
  // A data file that is none: its stop box, and Esc there ends the program
  // on something it could not go on from: exit 1, said in the report.
  const SimResult failed = sim(world(30) + R"(
[station.A]
phone = "1"
files = { "LIST.DAT" = { text = "not a data file" } }
keys = [[1, "<Enter>"], [2, "<Esc>"]]
snapshots = [1.5]
)");
  // Enter at 1 s asks to go on, but the file is still no data file and the box is back at 1.5 s;
  // Esc at 2 s then ends the program.
  EXPECT_EQ(failed.status, 1) << failed.errors;
  const json& a = failed.report["stations"]["A"];
  EXPECT_TRUE(shows(a["snapshots"][0][1], "Press Esc to quit program, Enter to continue"));  // Enter: again
  EXPECT_EQ(a["ended"]["could_not_go_on"], true);
  // rfind from position 0 tests for a beginning: the text after "Error: " is left open, and the
  // report's entry is printed on a mismatch.
  EXPECT_EQ(a["ended"]["stop_box"].get<std::string>().rfind("Cannot Open LIST - Error: ", 0), 0u) << a["ended"];
}

// --- Peers and the line -------------------------------------------------------------

// Peer B answers; peer A dials it and sends 400 bytes; B expects them.
std::string two_peers(const std::string& line) {
  // The doubled backslashes leave \x00 and \xFF as escapes for the scenario to decode: four bytes
  // a round, 400 in all. A zero byte and one with all bits set show that the line carries any byte
  // value.
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += "ab\\x00\\xFF";
  // `line` is either empty or a whole [line] table and goes between the world keys and the first
  // peer. B's second step waits for text that A does not send, which gives one certain miss.
  return world(60, 5) + line + R"(
[peer.A]
phone = "1"
steps = [{ at = 1 }, { dial = "2" }, { expect = 'CONNECT 2400', within = 30 }, { send = ')" +
         bytes + R"(' }, { wait = 3 }, { hangup = true }]
[peer.B]
phone = "2"
answer = true
steps = [{ expect = 'CONNECT', within = 30 }, { expect = 'never sent', within = 5 }, { wait = 5 }]
)";
}

TEST_F(KestrelSimTest, PeersDialAnswerSendAndRecordMisses) {
  const SimResult r = sim(two_peers(""));
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& a = r.report["peers"]["A"];
  const json& b = r.report["peers"]["B"];
  EXPECT_EQ(a["misses"], json::array());
  std::string sent;
  // The report writes unprintable bytes with the same escapes as the scenario, so the expected
  // text is built in escaped form.
  for (int i = 0; i < 100; ++i) sent += "ab\\x00\\xFF";
  // B's record also holds what its modem says. Looking for the connect message and the data as one
  // string checks that all 400 bytes arrived, in order and with nothing between.
  EXPECT_NE(b["received"].get<std::string>().find("CONNECT 2400\\r\\n" + sent), std::string::npos) << b["received"];
  // Comes from A's hangup, so B went on recording after its expect had failed.
  EXPECT_NE(b["received"].get<std::string>().find("NO CARRIER"), std::string::npos);
  ASSERT_EQ(b["misses"].size(), 1u);
  // Steps count from 0: the first expect was met and the second, index 1, was not.
  EXPECT_EQ(b["misses"][0]["index"], 1);
  EXPECT_EQ(b["misses"][0]["text"], "never sent");
  // Both scripts done: the run ended before its duration.
  EXPECT_LT(r.report["virtual_seconds"].get<double>(), 60.0);
}

TEST_F(KestrelSimTest, LineFaultsReachAPeerAsTheSeedSays) {
  const std::string faults = "[line]\ndrop = 0.05\ncorrupt = 0.05\nduplicate = 0.05\n";
  // Each run overwrites report.json, but its contents are already parsed into the SimResult, so
  // four runs can be compared afterwards.
  const auto received = [&](const SimResult& r) { return r.report["peers"]["B"]["received"].get<std::string>(); };
  const SimResult clean = sim(two_peers(""));
  const SimResult faulty = sim(two_peers(faults));
  const SimResult again = sim(two_peers(faults));
  std::string other = two_peers(faults);
  // Changes the seed that two_peers passes to world() and nothing else. If that text were not
  // found, replace would throw std::out_of_range instead of testing an unchanged scenario.
  other.replace(other.find("seed = 5"), 8, "seed = 6");
  const SimResult reseeded = sim(other);
  // The three comparisons belong together: faults change what arrives, the same seed repeats them
  // exactly, and another seed gives different ones.
  EXPECT_NE(received(faulty), received(clean));
  EXPECT_EQ(received(again), received(faulty));
  EXPECT_NE(received(reseeded), received(faulty));
}

TEST_F(KestrelSimTest, TheSameScenarioGivesTheSameReport) {
  // Stations with their files, keys, modem times and snapshots; peers
  // calling one another and a station over a faulty line.
  const std::string text = two_peers("[line]\nlatency_ms = 15\ndrop = 0.01\ncorrupt = 0.01\n") + R"(
[peer.C]
phone = "3"
steps = [{ at = 2 }, { dial = "10" }, { expect = 'CONNECT', within = 20 }, { hangup = true }]
[station.S]
phone = "10"
files = { "OUT/a.bin" = { size = 5000, seed = 3 } }
keys = [[5, "<Down><Enter>"], [8, "<Esc>"]]
snapshots = [6, 12]
[station.S.settings]
RECVDIR = "OUT"
[station.S.modem_times]
ON_TIME = 08:00:00
OFF_TIME = 18:00:00
[station.T]
phone = "11"
keys = [[3, "<CtrlBreak>"]]
)";
  const auto without_time = [](json report) {
    // The real running time is the one entry allowed to differ. The report is taken by value, so
    // the caller's copy keeps it.
    report.erase("real_seconds");
    return report.dump();
  };
  // Separate work directories let the second run start without files left by the first. They also
  // mean that a directory name in the report would make the two differ.
  const SimResult first = sim(text, "same.toml", "first");
  const SimResult second = sim(text, "same.toml", "second");
  ASSERT_EQ(first.status, 0) << first.errors;
  EXPECT_EQ(without_time(first.report), without_time(second.report));
  // C, whose number is 3, is the only peer that dials station S, so one incoming call is expected.
  EXPECT_EQ(first.report["stations"]["S"]["calls"].size(), 1u);
  EXPECT_EQ(first.report["stations"]["S"]["calls"][0]["number"], "3");
  EXPECT_EQ(first.report["stations"]["S"]["calls"][0]["direction"], "in");
  // After the modem times the menu is as at start-up: Down, Enter is "Set
  // Parameters", and Esc does not leave it.
  EXPECT_TRUE(first.report["stations"]["S"]["ended"].is_null());
  // Snapshot 1 is from 12 s, after the Esc at 8 s.
  EXPECT_TRUE(shows(first.report["stations"]["S"]["snapshots"][1][1], "Parameter Setup"));
}

}  // namespace
}  // namespace scenario_test
