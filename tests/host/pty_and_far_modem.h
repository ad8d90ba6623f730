#pragma once
// What the pty tests of kestrel-modem share: a program's end of a pty (the
// descriptor and what it has read) and a modem of the test's own at the far
// end of a TCP call on loopback, both run on the wall clock by `until`.
// (tests/host/pty_modem_test.cpp runs the loop in-process,
// tests/host/kestrel_modem_test.cpp the program itself.)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/lines/tcp_line.h"
#include "modem/modem.h"
#include "support/fake_serial_port.h"

namespace test_support {

inline pc::Time wall() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::string read_some(int fd) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class PtyAndFarModem {
 public:
  // The far modem at 9600 (divisor 12) with DTR and RTS on, its line made
  // from `far_line_options` (listening or not).
  explicit PtyAndFarModem(host::TcpLineOptions far_line_options)
      : far_line(std::move(far_line_options)), far_port(wall, 12), far(wall, far_line) {
    far.attach(&far_port);
    far.set_control({.dtr = true, .rts = true});
  }
  ~PtyAndFarModem() {
    if (pty >= 0) ::close(pty);
  }
  PtyAndFarModem(const PtyAndFarModem&) = delete;
  PtyAndFarModem& operator=(const PtyAndFarModem&) = delete;

  // Opens the pty's terminal side as a program does and makes it raw, at 38400.
  void open_raw(const std::string& path) {
    pty = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(pty, 0) << path;
    make_raw();
  }
  void make_raw() {
    termios t{};
    ::tcgetattr(pty, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);
    ::tcsetattr(pty, TCSANOW, &t);
  }

  // Runs the far modem and reads the pty (and `also_read`) until `done`, for
  // up to `limit`.
  bool until(const std::function<bool()>& done, pc::Time limit = 10 * pc::kSecond) {
    const pc::Time end = wall() + limit;
    while (!done()) {
      if (wall() > end) return false;
      std::vector<pollfd> fds;
      if (pty >= 0) fds.push_back({pty, POLLIN, 0});
      for (int fd : far_line.fds()) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 1);
      if (pty >= 0) from_pty += read_some(pty);
      if (also_read) also_read();
      far_line.pump(wall());
      far.advance(wall());
    }
    return true;
  }
  bool on_pty(const std::string& needle, pc::Time limit = 10 * pc::kSecond) {
    std::size_t at = std::string::npos;
    if (!until([&] { return (at = from_pty.find(needle, pty_seen)) != std::string::npos; }, limit)) return false;
    pty_seen = at + needle.size();
    return true;
  }
  bool at_far(const std::string& needle) {
    std::size_t at = std::string::npos;
    if (!until([&] { return (at = far_port.text.find(needle, far_seen)) != std::string::npos; })) return false;
    far_seen = at + needle.size();
    return true;
  }
  void to_pty(const std::string& s) { ASSERT_EQ(::write(pty, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void to_far(const std::string& s) {
    for (char c : s) far.transmit(static_cast<std::uint8_t>(c));
  }
  void pause(pc::Time t) {
    const pc::Time end = wall() + t;
    until([&] { return wall() >= end; }, t + pc::kSecond);
  }

  host::TcpLine far_line;
  FakeSerialPort far_port;
  modem::Modem far;
  int pty = -1;
  std::string from_pty;
  std::size_t pty_seen = 0, far_seen = 0;
  std::function<void()> also_read;  // besides the pty, in every round of `until`
};

}  // namespace test_support
