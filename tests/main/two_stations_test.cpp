// Two real kestrel processes, the demo's NORTH and SOUTH (set up from the
// shell by demo/make-stations: init, apply, queue add), on emulated modems whose telephone
// line is TCP on the loopback interface, both started with --ready: NORTH's
// three queued files arrive whole in SOUTH's receive directory, NORTH's queue
// shows them "S", and the call-back happened: NORTH called, and the call that
// carried the files came from SOUTH. Once with both stations in tmux, once
// with SOUTH headless, stopped by SIGTERM at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/records.h"
#include "runtime/error_state.h"
#include "runtime/keyed_file.h"
#include "support/child_process.h"
#include "support/held_port.h"
#include "support/tmux.h"
#include "support/test_directory.h"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKestrel = KESTREL_BINARY;
const char* const kFiles[] = {"REPORT.TXT", "DATA.BIN", "PICTURE.BIN"};

using test_support::Process;
using test_support::run;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TwoStations : public ::testing::TestWithParam<bool> {
 protected:
  TwoStations() {
    dir_ = test_support::short_test_directory("k2");
  }
  ~TwoStations() override {
    north_.reset();
    south_.reset();
    fs::remove_all(dir_);
  }

  // The demo's two directories, each with a machine file and a phone book
  // that reaches the other on its port (held by the test: each phone book
  // names the other's before either starts).
  void set_up_stations() {
    const auto [status, told] =
        run(std::string("'") + KESTREL_SOURCE_DIR + "/demo/make-stations' '" + kKestrel + "' '" + dir_.string() + "'");
    ASSERT_EQ(status, 0) << told;
    const int north_port = north_port_.port(), south_port = south_port_.port();
    const auto machine = [&](const char* name, int port, const char* other_number, int other_port) {
      fs::create_directories(dir_ / name / "IN");
      std::ofstream(dir_ / name / "kestrel.machine")
          << "com1 modem listen=127.0.0.1:" << port << " phonebook=phonebook.txt\n";
      std::ofstream(dir_ / name / "phonebook.txt") << other_number << " = 127.0.0.1:" << other_port << "\n";
    };
    machine("north", north_port, "5552000", south_port);
    machine("south", south_port, "5551000", north_port);
  }

  // kestrel --headless --ready in the station's directory, its output to
  // output.txt there.
  std::unique_ptr<Process> start_headless(const char* station) {
    return std::make_unique<Process>(
        kKestrel, std::vector<std::string>{"--headless", "--ready", "--dir", (dir_ / station).string()},
        dir_ / station / "output.txt");
  }
  // SIGTERM, then its exit status (nothing if it did not end within `timeout`).
  static std::optional<int> terminate(Process& station, std::chrono::seconds timeout) {
    station.signal(SIGTERM);
    return station.wait(timeout);
  }

  nlohmann::json queue(const char* station) {
    const auto [status, told] = run("'" + kKestrel + "' queue list --json --dir '" + (dir_ / station).string() + "'");
    if (status != 0) return nlohmann::json::array();
    return nlohmann::json::parse(told, nullptr, false);
  }
  bool all_sent() {
    const nlohmann::json q = queue("north");
    if (!q.is_array() || q.size() != std::size(kFiles)) return false;
    for (const auto& e : q)
      if (e["status"] != "S") return false;
    return true;
  }
  std::vector<std::string> calls(const char* station) {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / station / "KESTREL.LOG");
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));  // without the time
    return lines;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  fs::path dir_;
  test_support::HeldPort north_port_, south_port_;  // the stations' ports, held for them
  std::unique_ptr<test_support::Tmux> north_, south_;
};

TEST_P(TwoStations, FilesTravelWithCallBackOverTcp) {
  const bool south_headless = GetParam();
  ASSERT_NO_FATAL_FAILURE(set_up_stations());
  std::unique_ptr<Process> south_process;
  if (south_headless) {
    south_process = start_headless("south");
  } else {
    south_ = std::make_unique<test_support::Tmux>(dir_ / "south", "'" + kKestrel + "' --ready");
    ASSERT_TRUE(south_->wait_for("File Transfer Status")) << south_->capture();
  }
  north_ = std::make_unique<test_support::Tmux>(dir_ / "north", "'" + kKestrel + "' --ready");
  ASSERT_TRUE(north_->wait_for("File Transfer Status")) << north_->capture();

  // 6 kB at 2400 bit/s (the fastest a station takes), the call, its
  // call-back and the 10-second send check. Each look at the queue starts a
  // kestrel: four a second will do.
  const bool sent = north_->wait_until([&] { return all_sent(); }, 240s, 250ms);
  EXPECT_TRUE(sent) << queue("north").dump() << "\n" << north_->capture() << contents(dir_ / "south/output.txt");
  for (const char* name : kFiles)
    EXPECT_EQ(contents(dir_ / "south/IN" / name), contents(dir_ / "north" / name)) << name;

  // NORTH placed the first call; SOUTH, which demands call-back, hung up and
  // called NORTH back, and the files came on that call. SOUTH's call ends
  // once its requests for a further file go unanswered (its log line, read
  // without the time, begins with the direction).
  north_->wait_until([&] { return has(calls("south"), "out number="); }, 60s, 250ms);
  const auto north_calls = calls("north"), south_calls = calls("south");
  EXPECT_TRUE(has(north_calls, "out number=5552000 identity=NORTH")) << contents(dir_ / "north/KESTREL.LOG");
  EXPECT_TRUE(has(north_calls, "in number=- identity=- files_sent=3 ")) << contents(dir_ / "north/KESTREL.LOG");
  EXPECT_TRUE(has(south_calls, "in number=- identity=NORTH files_sent=0 ")) << contents(dir_ / "south/KESTREL.LOG");
  EXPECT_TRUE(has(south_calls, "out number=5551000 identity=- files_sent=0 bytes_sent=")) << contents(dir_ / "south/KESTREL.LOG");
  EXPECT_TRUE(has(south_calls, "files_received=3 ")) << contents(dir_ / "south/KESTREL.LOG");

  if (south_process) {
    EXPECT_EQ(terminate(*south_process, 60s), 0) << contents(dir_ / "south/output.txt");
    EXPECT_EQ(contents(dir_ / "south/output.txt"), "");
  }
}

// Both headless, NORTH's queue already sent: a file queued with `kestrel
// queue add` while NORTH is in its ready state goes out without a restart.
class TwoHeadlessStations : public TwoStations {};

TEST_P(TwoHeadlessStations, AFileQueuedFromTheShellWhileRunningGoesOut) {
  ASSERT_NO_FATAL_FAILURE(set_up_stations());
  {
    data::ListRecord LIS{};
    runtime::ErrorState errors;
    runtime::KeyedFile LIST(data::kListFile, LIS, errors, dir_ / "north");
    LIST.open();
    LIST.set_to_start(data::LIS_KEY);
    while (!LIST.at_end() && errors.ok()) {
      LIST.next();
      LIS.STATUS = "S";
      LIST.put();
    }
    ASSERT_TRUE(errors.ok()) << errors.text();
  }
  const auto south = start_headless("south");
  const auto north = start_headless("north");
  // Well into NORTH's ready state: its modem set-up takes some 4 seconds,
  // and the first scan of its queue comes at its start.
  std::this_thread::sleep_for(8s);
  std::ofstream(dir_ / "north" / "LATE.TXT") << "queued while running\r\n";
  const auto [status, told] =
      run("'" + kKestrel + "' queue add LATE.TXT --to SOUTH --dir '" + (dir_ / "north").string() + "'");
  ASSERT_EQ(status, 0) << told;
  const auto late_sent = [&] {
    const nlohmann::json q = queue("north");
    for (const auto& e : q)
      if (e["file"] == "LATE.TXT") return e["status"] == "S";
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + 180s;
  while (!late_sent() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(late_sent()) << queue("north").dump() << contents(dir_ / "north/output.txt");
  EXPECT_EQ(contents(dir_ / "south/IN/LATE.TXT"), "queued while running\r\n");
  EXPECT_EQ(terminate(*north, 60s), 0) << contents(dir_ / "north/output.txt");
  EXPECT_EQ(terminate(*south, 60s), 0) << contents(dir_ / "south/output.txt");
}

INSTANTIATE_TEST_SUITE_P(Receiver, TwoStations, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Headless" : "InTmux"; });
INSTANTIATE_TEST_SUITE_P(Both, TwoHeadlessStations, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Headless"; });

}  // namespace


