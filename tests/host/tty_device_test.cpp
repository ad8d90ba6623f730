#include "host/lines/tty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "support/fake_serial_port.h"

namespace {

using pc::kMillisecond;
using pc::Time;

// A pseudo-terminal pair: the device under test opens the slave, the test
// plays the far end on the master.
struct PtyPair {
  PtyPair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
  }

  std::string read_all() {
    std::string s;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
  }

  int master = -1;
  std::string slave;
};

class TtyDeviceTest : public ::testing::Test {
 protected:
  TtyDeviceTest() : port([this] { return now; }, 12), tty(pty.slave, [this] { return now; }) { tty.attach(&port); }

  // Pumps and advances until the port has `count` bytes, for at most a second
  // of real time.
  void receive(std::size_t count) {
    for (int i = 0; i < 1000 && port.text.size() < count; ++i) {
      pollfd p{tty.fds()[0], POLLIN, 0};
      ::poll(&p, 1, 1);
      now += kMillisecond;
      tty.pump(now);
      tty.advance(now);
    }
  }

  Time now = 0;
  PtyPair pty;
  test_support::FakeSerialPort port;
  host::TtyDevice tty;
};

TEST_F(TtyDeviceTest, BytesPassBothWaysEightBitClean) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (char c : all) tty.transmit(static_cast<std::uint8_t>(c));
  EXPECT_EQ(pty.read_all(), all);
  ASSERT_EQ(::write(pty.master, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  receive(all.size());
  EXPECT_EQ(port.text, all);
  for (const auto& b : port.received) EXPECT_FALSE(b.parity_error || b.framing_error || b.break_condition);
}

TEST_F(TtyDeviceTest, ReceivedBytesArePacedAtTheLineSpeed) {
  const std::string s = "paced bytes";
  ASSERT_EQ(::write(pty.master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  receive(s.size());
  ASSERT_EQ(port.text, s);
  for (std::size_t i = 1; i < port.arrivals.size(); ++i)
    EXPECT_GE(port.arrivals[i] - port.arrivals[i - 1], port.char_time());
}

struct LineCase {
  pc::LineSettings line;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity;  // PARENB | PARODD | CMSPAR bits expected
  bool two_stops;
};
using P = pc::LineSettings::Parity;
const LineCase kLineCases[] = {
    {{.divisor = 12, .data_bits = 8, .stop_bits = 1, .parity = P::None}, B9600, CS8, 0, false},
    {{.divisor = 48, .data_bits = 7, .stop_bits = 2, .parity = P::Even}, B2400, CS7, PARENB, true},
    {{.divisor = 3, .data_bits = 5, .stop_bits = 1, .parity = P::Odd}, B38400, CS5, PARENB | PARODD, false},
    {{.divisor = 1, .data_bits = 6, .stop_bits = 1, .parity = P::Mark}, B115200, CS6, PARENB | PARODD | CMSPAR, false},
    {{.divisor = 384, .data_bits = 8, .stop_bits = 2, .parity = P::Space}, B300, CS8, PARENB | CMSPAR, true},
    {{.divisor = 7, .data_bits = 8, .stop_bits = 1, .parity = P::None}, B19200, CS8, 0, false},  // 16457: nearest
};

TEST(TtyLine, SpeedAndFormatGoIntoTermiosAndBack) {
  for (const LineCase& c : kLineCases) {
    termios t{};
    host::apply_line(t, c.line);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.line.divisor;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.line.divisor;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << c.line.divisor;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stops) << c.line.divisor;
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.line.parity != P::None) << c.line.divisor;
    const pc::LineSettings back = host::line_of(t);
    EXPECT_EQ(back.data_bits, c.line.data_bits);
    EXPECT_EQ(back.stop_bits, c.line.stop_bits);
    EXPECT_EQ(back.parity, c.line.parity);
    EXPECT_EQ(back.baud(), host::baud_of(c.speed));
  }
}

// A pseudo-terminal keeps 8 bits without parity whatever it is told, so
// only the speed, the stop bits and raw mode show on the pty.
TEST_F(TtyDeviceTest, SetLineProgramsTheTty) {
  for (const LineCase& c : kLineCases) {
    tty.set_line(c.line);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.master, &t), 0);  // the master reads the slave's settings
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.line.divisor;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stops) << c.line.divisor;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
  // Divisor 0, which the UART counts as 65536 (slower than any tty): the tty
  // keeps the line it has, and bytes from it still arrive.
  tty.set_line({.divisor = 0});
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), std::end(kLineCases)[-1].speed);
  ASSERT_EQ(::write(pty.master, "xy", 2), 2);
  receive(2);
  EXPECT_EQ(port.text, "xy");
}

TEST_F(TtyDeviceTest, PtyWithoutModemLinesReportsAThreeWireCable) {
  EXPECT_TRUE(port.signals.cts);
  EXPECT_TRUE(port.signals.dsr);
  EXPECT_TRUE(port.signals.dcd);
  EXPECT_FALSE(port.signals.ri);
  // Driving lines the tty lacks does no harm.
  tty.set_control({.dtr = true, .rts = true});
  tty.set_break(true);
  tty.set_break(false);
  tty.set_control({});
  tty.transmit('x');
  EXPECT_EQ(pty.read_all(), "x");
}

// A device that hangs up (the far end gone, an adapter pulled) stays readable
// for ever; it must leave the descriptors the idle clockwork sleeps on, or the
// sleep would end at once, every time.
TEST_F(TtyDeviceTest, HungUpDeviceLeavesTheDescriptorsToWaitOn) {
  ASSERT_EQ(tty.fds().size(), 1u);
  ::close(pty.master);
  pty.master = -1;
  now += kMillisecond;
  tty.pump(now);
  EXPECT_TRUE(tty.fds().empty());
  tty.transmit('x');  // and nothing breaks
  now += kMillisecond;
  EXPECT_FALSE(tty.pump(now));
}

TEST(TtyDevice, MissingDeviceIsAnError) {
  EXPECT_THROW(host::TtyDevice("/nonexistent/ttyS9", [] { return pc::Time{0}; }), std::runtime_error);
  EXPECT_THROW(host::TtyDevice("/dev/null", [] { return pc::Time{0}; }), std::runtime_error);
}

}  // namespace
