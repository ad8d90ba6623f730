// The real kestrel with no terminal (--headless), as a service manager runs
// it: it starts with no terminal at all, the queue commands work on its files
// while it runs, SIGTERM and SIGHUP end it with status 0, and a stop box,
// which nobody can answer, is told on standard error and ends it with
// status 1. (A caller that says nothing, which takes the station's minute to
// be hung up, is tested with the realtime tests, silent_caller_test.cpp.)
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/records.h"
#include "headless_station.h"
#include "runtime/error_state.h"
#include "runtime/keyed_file.h"
#include "support/child_process.h"
#include "support/tmux.h"

namespace headless_test {
namespace {

using test_support::Process;
using test_support::run;

// The ready state needs the station's settings (its modem set-up reads them);
// the station opens its other files before it.
TEST_F(Headless, RunsWithoutATerminalUntilATerminationSignal) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(dir_ / "DEST.DAT");
    write_settings(dir_, "AT&F E0");
    Process kestrel(kKestrel, {"--headless", "--ready", "--dir", dir_.string()}, dir_ / "output.txt");
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(dir_ / "DEST.DAT") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir_ / "DEST.DAT")) << output();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(kestrel.wait(0ms)) << output();
    kestrel.signal(signal);
    EXPECT_EQ(kestrel.wait(30s), 0) << output();
    EXPECT_EQ(output(), "");
  }
}

TEST_F(Headless, QueueCommandsWorkOnTheFilesOfARunningStation) {
  Process kestrel(kKestrel, {"--headless", "--dir", dir_.string()}, dir_ / "output.txt");
  ASSERT_TRUE(started()) << output();
  {
    // The destination, as the screens would have entered it.
    data::DestRecord DES{};
    runtime::ErrorState errors;
    runtime::KeyedFile DEST(data::kDestFile, DES, errors, dir_);
    DEST.open();
    DES.DESTINATION = "BASE";
    DES.ID = 3;
    DEST.add();
    ASSERT_TRUE(errors.ok()) << errors.text();
  }
  std::ofstream(dir_ / "report.txt") << "figures\n";
  const std::string kestrel_in_dir = "'" + kKestrel + "' ";
  const std::string dir = " --dir '" + dir_.string() + "'";

  auto [status, told] = run(kestrel_in_dir + "queue add report.txt --to base --at '2026-12-24 18:30'" + dir);
  EXPECT_EQ(status, 0) << told;
  std::tie(status, told) = run(kestrel_in_dir + "--dir '" + dir_.string() + "' queue list");
  EXPECT_EQ(status, 0) << told;
  EXPECT_NE(told.find("     1 2026-12-24 18:30 O    3 BASE                 report.txt\n"), std::string::npos) << told;
  std::tie(status, told) = run(kestrel_in_dir + "dest list --json" + dir);
  EXPECT_EQ(status, 0) << told;
  EXPECT_NE(told.find("\"destination\": \"BASE\""), std::string::npos) << told;
  std::tie(status, told) = run(kestrel_in_dir + "queue add nothing.txt --to BASE" + dir);
  EXPECT_EQ(status, 1) << told;
  EXPECT_NE(told.find("kestrel: the station cannot open"), std::string::npos) << told;
  std::tie(status, told) = run(kestrel_in_dir + "queue add report.txt" + dir);
  EXPECT_EQ(status, 2) << told;  // --to is required
  EXPECT_NE(told.find("--to is required"), std::string::npos) << told;

  kestrel.signal(SIGTERM);
  EXPECT_EQ(kestrel.wait(30s), 0) << output();
}

TEST_F(Headless, AStopBoxIsToldOnStandardErrorAndEndsItWithAFailingStatus) {
  std::ofstream(dir_ / "LIST.DAT", std::ios::binary) << std::string(4096, 'x');
  Process kestrel(kKestrel, {"--headless", "--dir", dir_.string()}, dir_ / "output.txt");
  EXPECT_EQ(kestrel.wait(30s), 1) << output();
  EXPECT_EQ(output(), "kestrel: Cannot Open LIST - Error: NOT A DATA FILE\n");
}

// Mend: the files the host keeps for the station (the machine file, the
// phone book even while there is none, the call log, the lock) are its own:
// a caller that announces them into the station's directory (RECVDIR blank)
// is asked for another file, the files stay as they were, and the call log
// says why; an ordinary file on the same call arrives.
TEST_F(Headless, ACallerCannotReplaceTheFilesTheHostKeeps) {
  set_up_to_answer();
  const std::string machine = file_in(dir_, "kestrel.machine");
  const auto file = [this](const char* name) { return file_in(dir_, name); };
  std::ofstream(dir_ / "KESTREL.LOG") << "an earlier line\n";

  Process kestrel(kKestrel, {"--headless", "--ready", "--dir", dir_.string()}, dir_ / "output.txt");
  const int port = listening_port();
  ASSERT_NE(port, 0) << output();
  TcpCaller caller;
  ASSERT_TRUE(caller.call(port, 20s)) << caller.received << output();
  bool asked = false;
  for (int i = 0; i < 10 && !asked; ++i) {
    caller.send("\x15");
    asked = caller.read_until("FILE=\r", 2s);
  }
  ASSERT_TRUE(asked) << caller.received;
  for (const char* name : {"kestrel.machine", "phonebook.txt", "KESTREL.LOG", "KESTREL.LCK", "KESTREL.STS"}) {
    caller.send("FILE=12," + std::string(name) + "\r");
    EXPECT_TRUE(caller.read_until("FILE=\r", 10s)) << name << ": " << caller.received;
    EXPECT_EQ(caller.received, "FILE=\r") << name << ": asked again, without ACK";
  }
  caller.send("FILE=2,OK.TXT\r");
  EXPECT_TRUE(caller.read_until("\x06", 10s)) << caller.received;
  // Block 1 ("ok", CRC C6D9h) and the end-of-file block.
  constexpr char kBlock[] = "\x01\x01\x00\x00\x00\x02\x00ok\xC6\xD9\r";
  constexpr char kEnd[] = "\x01\x00\x00\x00\x00\x00\x00\x00\x00\r";
  caller.send(std::string_view(kBlock, sizeof kBlock - 1));
  EXPECT_TRUE(caller.read_until("\x06", 10s)) << caller.received;
  {
    // Between the file's last block and its end, as kestrel status tells it.
    nlohmann::json seen;
    ASSERT_TRUE(status_becomes("receiving", seen)) << seen.dump();
    EXPECT_EQ(seen.value("file", ""), "OK.TXT") << seen.dump();
    EXPECT_EQ(seen.value("direction", ""), "in") << seen.dump();
    EXPECT_EQ(seen.value("size", -1), 2) << seen.dump();
  }
  caller.send(std::string_view(kEnd, sizeof kEnd - 1));
  EXPECT_TRUE(caller.read_until("\x06", 10s)) << caller.received;
  EXPECT_TRUE(caller.read_until("FILE=\r", 10s)) << caller.received;
  caller.send("\x04");  // EOT: nothing more
  // The call ends (the station's modem is set up again), and goes into the log.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (file("KESTREL.LOG").find("outcome=") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  kestrel.signal(SIGTERM);
  EXPECT_EQ(kestrel.wait(30s), 0) << output();

  EXPECT_EQ(file("kestrel.machine"), machine);
  EXPECT_FALSE(fs::exists(dir_ / "phonebook.txt"));
  EXPECT_EQ(file("OK.TXT"), "ok");
  const std::string log = file("KESTREL.LOG");
  EXPECT_TRUE(log.starts_with("an earlier line\n")) << log;
  EXPECT_NE(log.find("outcome=\"X:OWN FILE REFUSED kestrel.machine\""), std::string::npos) << log;
  EXPECT_EQ(file("KESTREL.LCK"), "");
}

// kestrel status on a directory where no station runs yet, then while one
// runs in its main menu and in its ready state, and after it was killed: the state
// it publishes, the queue counted by status, the last calls of its log.
TEST_F(Headless, StatusTellsWhetherAStationRunsAndWhatItDoes) {
  write_settings(dir_, "AT&F E0");
  {
    data::ListRecord LIS{};
    runtime::ErrorState errors;
    runtime::KeyedFile LIST(data::kListFile, LIS, errors, dir_);
    LIST.create();
    for (const char* status : {"O", "S", "E", "E"}) {
      LIS.STATUS = status;
      LIS.FILE_NAME = "a.txt";
      LIST.add();
    }
    ASSERT_TRUE(errors.ok()) << errors.text();
  }
  std::ofstream(dir_ / "KESTREL.LOG")
      << "2026-12-21 02:30:05 in number=- identity=NORTH files_sent=0 bytes_sent=14 files_received=2 "
         "bytes_received=6190 outcome=ok\n"
         "2026-12-21 02:31:40 out number=5551234 identity=- files_sent=0 bytes_sent=0 files_received=0 "
         "bytes_received=0 outcome=\"X:NO RESP\"\n";

  nlohmann::json seen = status();
  EXPECT_EQ(seen.value("running", true), false) << seen.dump();
  EXPECT_EQ(seen.value("state", ""), "stopped") << seen.dump();
  EXPECT_EQ(seen["queue"], nlohmann::json({{"O", 1}, {"S", 1}, {"E", 2}})) << seen.dump();
  ASSERT_EQ(seen["calls"].size(), 2u) << seen.dump();
  EXPECT_EQ(seen["calls"][0].value("identity", ""), "NORTH");
  EXPECT_EQ(seen["calls"][0].value("files_received", -1), 2);
  EXPECT_EQ(seen["calls"][1].value("outcome", ""), "X:NO RESP");
  EXPECT_EQ(seen["calls"][1].value("time", ""), "2026-12-21 02:31:40");
  seen = status("--calls 1");
  ASSERT_EQ(seen["calls"].size(), 1u) << seen.dump();
  EXPECT_EQ(seen["calls"][0].value("direction", ""), "out");
  EXPECT_FALSE(fs::exists(dir_ / "KESTREL.LCK"));  // status creates nothing

  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready);
    std::vector<std::string> args{"--headless", "--dir", dir_.string()};
    if (ready) args.push_back("--ready");
    Process kestrel(kKestrel, args, dir_ / "output.txt");
    const std::string state = ready ? "ready" : "main-menu";
    ASSERT_TRUE(status_becomes(state, seen)) << seen.dump() << output();
    EXPECT_EQ(seen.value("running", false), true);
    EXPECT_TRUE(seen["since"].is_string()) << seen.dump();
    EXPECT_TRUE(seen["pid"].is_number()) << seen.dump();
    EXPECT_EQ(seen["queue"].value("E", -1), 2);
    const auto [code, told] = run("'" + kKestrel + "' --dir '" + dir_.string() + "' status");
    EXPECT_EQ(code, 0);
    EXPECT_NE(told.find("running: yes"), std::string::npos) << told;
    EXPECT_NE(told.find(ready ? "state: ready, waiting for a call or a due entry, since " : "state: main menu, since "),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("queue: 1 to send (O), 1 sent (S), 2 cannot be sent (E)\n"), std::string::npos) << told;
    EXPECT_NE(told.find("  2026-12-21 02:31:40 out number=5551234"), std::string::npos) << told;
    // Killed outright (its ending is tested above): the lock goes with it,
    // its last state stays.
    kestrel.signal(SIGKILL);
    EXPECT_EQ(kestrel.wait(10s), -1) << output();
    seen = status();
    EXPECT_EQ(seen.value("running", true), false) << seen.dump();
    EXPECT_EQ(seen["last"].value("state", ""), state) << seen.dump();
  }
}

// kestrel attach in tmux against a headless station: the screen as the
// station's own terminal shows it, in two attached at once; a key typed in
// one changes both; Ctrl-] detaches that one and the station runs on.
TEST_F(Headless, AttachShowsTheScreenAndTakesKeysAndDetachLeavesItRunning) {
  write_settings(dir_, "AT&F E0");
  Process kestrel(kKestrel, {"--headless", "--dir", dir_.string()}, dir_ / "output.txt");
  nlohmann::json seen;
  ASSERT_TRUE(status_becomes("main-menu", seen)) << seen.dump() << output();
  struct stat socket {};
  ASSERT_EQ(::stat((dir_ / "KESTREL.SOCK").c_str(), &socket), 0);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 0777, 0600u);

  // The same station in a terminal of its own, for the screen to match.
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  fs::copy_file(dir_ / "SETTINGS.DAT", other / "SETTINGS.DAT");
  test_support::Tmux terminal(other, "'" + kKestrel + "'");
  // The shell tells how attach ended, and keeps the pane for it to be seen.
  const std::string attach = "'" + kKestrel + "' attach --dir '" + dir_.string() + "'; echo exit=$?; sleep 60";
  test_support::Tmux one(dir_, attach), two(dir_, attach);
  for (test_support::Tmux* t : {&terminal, &one, &two})
    ASSERT_TRUE(t->wait_for("Standby for Function")) << t->capture();
  EXPECT_EQ(one.capture_escapes(), terminal.capture_escapes());
  EXPECT_EQ(two.capture_escapes(), terminal.capture_escapes());

  one.send_keys({"Enter"});
  for (test_support::Tmux* t : {&one, &two}) ASSERT_TRUE(t->wait_for("Function Menu")) << t->capture();
  ASSERT_TRUE(status_becomes("function-menu", seen)) << seen.dump();

  one.send_keys({"C-]"});
  EXPECT_TRUE(one.wait_for("kestrel: detached; the station runs on\nexit=0")) << one.capture();
  EXPECT_FALSE(kestrel.wait(500ms)) << output();
  EXPECT_TRUE(status().value("running", false));
  two.send_keys({"F12"});  // Ctrl-Esc, from the other: back to the main menu
  EXPECT_TRUE(two.wait_for("Standby for Function")) << two.capture();
  EXPECT_TRUE(status_becomes("main-menu", seen)) << seen.dump();
  kestrel.signal(SIGKILL);  // the other attach ends with it
  EXPECT_TRUE(two.wait_for("kestrel: the station has ended\nexit=0")) << two.capture();
}

}  // namespace
}  // namespace headless_test
