// The real kestrel with no terminal (--headless), as a service manager runs
// it: it starts with no terminal at all, the queue commands work on its files
// while it runs, SIGTERM and SIGHUP end it with status 0, and a stop box,
// which nobody can answer, is told on standard error and ends it with
// status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/records.h"
#include "runtime/error_state.h"
#include "runtime/keyed_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKestrel = KESTREL_BINARY;

// kestrel started with `args`, standard input from /dev/null and both output
// streams to a file; killed at the end if still running.
class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::setsid();  // no controlling terminal
      std::vector<char*> argv{const_cast<char*>(kKestrel.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kKestrel.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void signal(int s) { ::kill(pid_, s); }
  // Its exit status once it has ended (-1 if killed by a signal); nothing if
  // still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::pair<int, std::string> run(const std::string& command) {
  FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string output;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class Headless : public ::testing::Test {
 protected:
  Headless() {
    static int next = 0;
    dir_ = fs::temp_directory_path() / ("kh-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Headless() override { fs::remove_all(dir_); }

  std::string output() const {
    std::ifstream in(dir_ / "output.txt");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Whether the station has opened its data files (the last is SETTINGS).
  bool started(std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(dir_ / "SETTINGS.DAT")) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  fs::path dir_;
};

// The ready state needs the station's settings (its modem set-up reads them);
// the station opens its other files before it.
TEST_F(Headless, RunsWithoutATerminalUntilATerminationSignal) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(dir_ / "DEST.DAT");
    {
      data::SettingsRecord SET{};
      runtime::ErrorState errors;
      runtime::KeyedFile SETTINGS(data::kSettingsFile, SET, errors, dir_);
      SETTINGS.create();
      SETTINGS.clear();
      SET.R_NUM = 1;
      SET.PORT = "1";
      SET.BAUD = "2400";
      SET.DIALPREFIX = "DT";
      SET.CALLBACK = "N";
      SET.INITSTRING = "AT&F E0";
      SET.SEND_SIZE = 1024;
      SETTINGS.add();
      ASSERT_TRUE(errors.ok()) << errors.text();
    }
    Process kestrel({"--headless", "--ready", "--dir", dir_.string()}, dir_ / "output.txt");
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
  Process kestrel({"--headless", "--dir", dir_.string()}, dir_ / "output.txt");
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
  Process kestrel({"--headless", "--dir", dir_.string()}, dir_ / "output.txt");
  EXPECT_EQ(kestrel.wait(30s), 1) << output();
  EXPECT_EQ(output(), "kestrel: Cannot Open LIST - Error: NOT A DATA FILE\n");
}

}  // namespace
