#pragma once
// The real kestrel run --headless in a directory of its own, for the tests
// of tests/main: its settings, the fixture that starts and asks it, and a
// caller on its emulated modem's TCP line played by hand.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "data/records.h"
#include "runtime/error_state.h"
#include "runtime/keyed_file.h"
#include "support/child_process.h"
#include "support/test_directory.h"

namespace headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kKestrel = KESTREL_BINARY;

// The settings a ready state needs (its modem set-up reads them), in a new
// SETTINGS.DAT of `dir`: no call-back, the modem set up by `init_string`.
inline void write_settings(const fs::path& dir, const char* init_string) {
  data::SettingsRecord SET{};
  runtime::ErrorState errors;
  runtime::KeyedFile SETTINGS(data::kSettingsFile, SET, errors, dir);
  SETTINGS.create();
  SETTINGS.clear();
  SET.R_NUM = 1;
  SET.PORT = "1";
  SET.BAUD = "2400";
  SET.DIALPREFIX = "DT";
  SET.CALLBACK = "N";
  SET.INITSTRING = init_string;
  SET.SEND_SIZE = 1024;
  SETTINGS.add();
  ASSERT_TRUE(errors.ok()) << errors.text();
}

class Headless : public ::testing::Test {
 protected:
  Headless() {
    dir_ = test_support::short_test_directory("kh");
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

  // kestrel status --json on the station's directory (null if it is no JSON).
  nlohmann::json status(const std::string& options = "") const {
    const auto [code, told] = test_support::run("'" + kKestrel + "' status --json --dir '" + dir_.string() + "' " + options);
    EXPECT_EQ(code, 0) << told;
    return nlohmann::json::parse(told, nullptr, false);
  }
  // Asks status until the station's state is `state` (true) or 20 s have passed.
  bool status_becomes(const std::string& state, nlohmann::json& last) const {
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      last = status();
      if (last.is_object() && last.value("state", "") == state) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Set up to answer on the emulated modem's TCP line (no call-back,
  // receiving into its directory), on any free port of the loopback
  // interface.
  void set_up_to_answer() const {
    write_settings(dir_, "AT&F E0 S0=1");
    std::ofstream(dir_ / "kestrel.machine") << "com1 modem listen=127.0.0.1:0\n";
  }
  // The port the started station told it listens on (0 if it told none
  // within 10 s).
  int listening_port() const {
    const std::string told = "kestrel: COM1: listening on 127.0.0.1:";
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const std::string out = output();
      if (const std::size_t at = out.find(told); at != std::string::npos && out.find('\n', at) != std::string::npos)
        return std::stoi(out.substr(at + told.size()));
      if (std::chrono::steady_clock::now() >= end) return 0;
      std::this_thread::sleep_for(10ms);
    }
  }

  fs::path dir_;
};

// A caller on the emulated modem's TCP line, played by hand: it dials by
// connecting and saying its CALL line, and then reads and writes the call's
// bytes.
class TcpCaller {
 public:
  ~TcpCaller() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Connects to 127.0.0.1:port, retrying while nobody listens yet, and calls.
  bool call(int port, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      ::close(fd_);
      fd_ = -1;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    send("KESTREL CALL 2400\n");
    return read_until("KESTREL ANSWER 2400\n", 30s);
  }
  void send(std::string_view bytes) { static_cast<void>(::write(fd_, bytes.data(), bytes.size())); }
  // Reads until what came since the last call ends with `text` (true), or
  // `timeout` has passed; what came is in `received`.
  bool read_until(std::string_view text, std::chrono::milliseconds timeout) {
    received.clear();
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!received.ends_with(text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c = 0;
      if (::read(fd_, &c, 1) != 1) {
        closed_ = true;
        return false;
      }
      received += c;
    }
    return true;
  }

  // The far end closed the connection (a read found its end).
  bool closed() const { return closed_; }

  std::string received;

 private:
  int fd_ = -1;
  bool closed_ = false;
};

inline std::string file_in(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace headless_test
