#pragma once
// Drives a program in a private tmux server, as a person at a terminal would:
// start it in a directory, type keys (by tmux key name, as literal text, or as
// raw bytes), wait until the screen shows something, read the screen back
// with or without its colours. Each Tmux has a server of its own (-L with a
// name unique in the process), killed on destruction.
//
//   test_support::Tmux tmux(dir, "/path/to/kestrel");
//   ASSERT_TRUE(tmux.wait_for("Main Menu"));
//   tmux.send_keys({"Down", "Enter"});
//   tmux.send_hex("1b5b32373b353b31337e");     // CSI 27;5;13~
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

class Tmux {
 public:
  struct Options {
    int width = 80;
    int height = 25;
    std::string term = "xterm-256color";
    bool extended_keys = true;
  };

  Tmux(const std::filesystem::path& directory, const std::string& command) : Tmux(directory, command, Options{}) {}

  // Starts `command` (run by the shell) in `directory`.
  Tmux(const std::filesystem::path& directory, const std::string& command, const Options& options)
      : socket_("kestrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(next_id()++)) {
    // One invocation: the options are in place before the program starts,
    // so its first request for extended keys is honoured.
    const auto status = tmux({"start-server", ";",
                              "set", "-s", "extended-keys", options.extended_keys ? "on" : "off", ";",
                              "set", "-s", "escape-time", "0", ";",
                              "set", "-g", "default-terminal", options.term, ";",
                              "set", "-g", "remain-on-exit", "on", ";",
                              "new-session", "-d", "-s", "kestrel", "-x", std::to_string(options.width), "-y",
                              std::to_string(options.height), "-c", directory.string(), command})
                            .status;
    if (status != 0) throw std::runtime_error("tmux: cannot start a session");
  }

  ~Tmux() { tmux({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Keys by tmux name ("Enter", "C-c", "F1", "PPage", ...).
  void send_keys(std::initializer_list<std::string> keys) {
    std::vector<std::string> args = {"send-keys", "-t", target()};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  // Text typed as it stands (UTF-8).
  void send_text(const std::string& text) { tmux({"send-keys", "-t", target(), "-l", text}); }
  // Raw bytes as the terminal would send them, given in hex ("1b5b41").
  void send_hex(std::string_view hex) {
    std::vector<std::string> args = {"send-keys", "-t", target(), "-H"};
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) args.emplace_back(hex.substr(i, 2));
    tmux(args);
  }
  // The same from the bytes themselves.
  void send_bytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 15]);
    }
    send_hex(hex);
  }

  // The screen as text, one line per row.
  std::string capture() { return tmux({"capture-pane", "-p", "-t", target()}).output; }
  // The screen with its attributes as SGR escape sequences.
  std::string capture_escapes() { return tmux({"capture-pane", "-e", "-p", "-t", target()}).output; }
  // A tmux format about the pane: "#{cursor_x}", "#{pane_dead}", ...
  std::string display(const std::string& format) {
    std::string out = tmux({"display-message", "-p", "-t", target(), format}).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void resize(int width, int height) {
    tmux({"resize-window", "-t", target(), "-x", std::to_string(width), "-y", std::to_string(height)});
  }

  // Waits until the screen contains `text`; false after `timeout`.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_until([&] { return capture().find(text) != std::string::npos; }, timeout);
  }
  // Waits until the screen contains `text` and has stayed the same for
  // `quiet`: the program has drawn the whole screen, not only the part with
  // `text` (a screen is drawn in pieces, and a capture can fall between them).
  bool wait_for_settled(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    std::string last;
    auto since = std::chrono::steady_clock::now();
    return wait_until(
        [&] {
          std::string now = capture();
          const auto t = std::chrono::steady_clock::now();
          if (now != last) {
            last = std::move(now);
            since = t;
            return false;
          }
          return last.find(text) != std::string::npos && t - since >= quiet;
        },
        timeout + quiet);
  }
  // Waits until the screen no longer contains `text`; false after `timeout`.
  bool wait_gone(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_until([&] { return capture().find(text) == std::string::npos; }, timeout);
  }
  // Waits until the program has ended (the pane stays, dead).
  bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_until([&] { return display("#{pane_dead}") == "1"; }, timeout);
  }
  // Asks `condition` every `interval` until it holds (true) or `timeout` has
  // passed. A condition that starts a program each time (a status or queue
  // command) is asked seldom, so that it leaves the machine to the programs
  // under test.
  template <typename Condition>
  bool wait_until(Condition condition, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(interval);
    }
  }

  const std::string& socket() const { return socket_; }

 private:
  struct Result {
    int status = -1;
    std::string output;
  };

  static std::atomic<int>& next_id() {
    static std::atomic<int> id{0};
    return id;
  }
  std::string target() const { return "=kestrel:"; }

  // Runs tmux on our socket; its standard output is returned.
  Result tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-L", socket_, "-f", "/dev/null"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(out[0]);
      ::close(out[1]);
      return {};
    }
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("LANG", "C.UTF-8", 1);
      ::unsetenv("TMUX");
      ::execvp("tmux", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    Result r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  std::string socket_;
};

}  // namespace test_support
