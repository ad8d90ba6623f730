#pragma once
// Programs the tests start, the two ways they start them:
//
//   run(command)    a shell command to its end: its exit status and what it
//                   wrote on both streams, standard input from /dev/null
//   Process         a program left running with no terminal (a session of
//                   its own), its output in a file, signalled and waited for
//                   by the test; killed at the end if still running
//
//   const auto [status, told] = test_support::run("'" + kestrel + "' queue list");
//   test_support::Process station(kestrel, {"--headless", "--dir", dir}, dir / "output.txt");
//   station.signal(SIGTERM);
//   EXPECT_EQ(station.wait(30s), 0);
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// Runs `command` in the shell: its exit status (-1 if it did not exit) and
// what it wrote on both streams.
inline std::pair<int, std::string> run(const std::string& command) {
  FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class Process {
 public:
  // Starts `program` (a path) with `args`, standard input from /dev/null and
  // both output streams to `output`.
  Process(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::setsid();  // no controlling terminal
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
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
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace test_support
