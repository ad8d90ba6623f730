// host::PtyModem, kestrel-modem's loop, run on a thread of the test: a
// program on its pty and a modem of the test's own at the far end of a TCP
// call on loopback. (tests/host/kestrel_modem_test.cpp drives the program
// itself: its options, its output, its signals, a writer held back.)
#include "host/lines/pty_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_serial_port.h"

namespace {

using pc::kSecond;
using pc::Time;

Time wall() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class PtyModemTest : public ::testing::Test {
 protected:
  PtyModemTest()
      : pty_modem({host::HostPort{"127.0.0.1", 0}, {}, [this](const std::string& s) { logged(s); }}),
        far_line({std::nullopt, {}, {}}),
        far_port(wall, 12),  // 9600
        far(wall, far_line) {
    far.attach(&far_port);
    far.set_control({.dtr = true, .rts = true});
    if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    loop = std::thread([this] { pty_modem.run(stop[0]); });
  }

  ~PtyModemTest() override {
    end_loop();
    if (pty >= 0) ::close(pty);
    ::close(stop[0]);
    ::close(stop[1]);
  }

  void end_loop() {
    if (!loop.joinable()) return;
    [[maybe_unused]] const auto n = ::write(stop[1], "x", 1);
    loop.join();
  }

  // A program opens the pty and makes it raw, at 38400.
  void open_pty() {
    pty = ::open(pty_modem.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(pty, 0);
    termios t{};
    ::tcgetattr(pty, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);
    ::tcsetattr(pty, TCSANOW, &t);
  }

  // Runs the far modem and reads the pty until `done`, for up to 10 s.
  bool until(const std::function<bool()>& done) {
    const Time end = wall() + 10 * kSecond;
    while (!done()) {
      if (wall() > end) return false;
      std::vector<pollfd> fds;
      if (pty >= 0) fds.push_back({pty, POLLIN, 0});
      for (int fd : far_line.fds()) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 1);
      char buf[4096];
      if (const ssize_t n = pty >= 0 ? ::read(pty, buf, sizeof buf) : 0; n > 0)
        from_pty.append(buf, static_cast<std::size_t>(n));
      far_line.pump(wall());
      far.advance(wall());
    }
    return true;
  }
  bool on_pty(const std::string& needle) {
    std::size_t at = std::string::npos;
    if (!until([&] { return (at = from_pty.find(needle, pty_seen)) != std::string::npos; })) return false;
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

  // The far modem calls the pty's modem, which the program answers.
  void call_in() {
    to_far("ATDT127.0.0.1:" + std::to_string(pty_modem.listening_port()) + "\r");
    ASSERT_TRUE(on_pty("\r\nRING\r\n"));
    to_pty("ATA\r");
    ASSERT_TRUE(on_pty("\r\nCONNECT 9600\r\n"));
    ASSERT_TRUE(at_far("\r\nCONNECT 9600\r\n"));
  }

  void logged(const std::string& s) {
    const std::lock_guard lock(log_mutex);
    log += s + "\n";
  }
  std::string log_text() {
    const std::lock_guard lock(log_mutex);
    return log;
  }

  std::mutex log_mutex;
  std::string log;  // the loop's thread writes it
  host::PtyModem pty_modem;
  host::TcpLine far_line;
  test_support::FakeSerialPort far_port;
  modem::Modem far;
  int stop[2] = {-1, -1};
  std::thread loop;
  int pty = -1;
  std::string from_pty;
  std::size_t pty_seen = 0, far_seen = 0;
};

// A call comes in, bytes cross both ways, and either end's hang-up is seen
// at the other: the far end's as NO CARRIER on the pty, the program's last
// close of the pty (after what it wrote has gone) as DTR off, which &D2
// hangs up. Then the loop ends when told.
TEST_F(PtyModemTest, CallCarriesBytesBothWaysAndEitherEndsHangUpIsSeen) {
  ASSERT_NO_FATAL_FAILURE(open_pty());
  to_pty("ATE0\r");
  ASSERT_TRUE(on_pty("OK\r\n"));
  to_far("ATE0\r");
  ASSERT_TRUE(at_far("OK\r\n"));

  ASSERT_NO_FATAL_FAILURE(call_in());
  const std::string eight_bit("\x00\xff\r\n+data", 9);
  to_pty(eight_bit);
  ASSERT_TRUE(at_far(eight_bit));
  to_far("reply\xfe");
  ASSERT_TRUE(on_pty("reply\xfe"));
  far.set_control({.dtr = false, .rts = true});  // &D2: the far end hangs up
  ASSERT_TRUE(on_pty("\r\nNO CARRIER\r\n"));
  far.set_control({.dtr = true, .rts = true});

  ASSERT_NO_FATAL_FAILURE(call_in());
  to_pty("last words");
  ::close(pty);
  pty = -1;
  ASSERT_TRUE(at_far("last words"));
  ASSERT_TRUE(at_far("\r\nNO CARRIER\r\n"));
  ASSERT_TRUE(until([&] { return log_text().find("the pty was closed: DTR off") != std::string::npos; }))
      << log_text();

  end_loop();
  EXPECT_NE(log_text().find("RING"), std::string::npos) << log_text();
}

}  // namespace
