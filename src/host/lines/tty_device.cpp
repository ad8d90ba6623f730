/*
 * Connects an emulated UART to a tty of the host, turning its line settings into termios and its
 * control lines into ioctls. pump() reads what the tty has and take_input() decodes the driver's
 * error marks into in_, from which advance() gives port_ one byte per character time. Outgoing
 * bytes are written at once where possible, and the rest waits in out_ for the next transmit() or
 * pump(). Settings, speed and parity are remembered in line_, which both the pacing and the
 * decoding use.
 */
#include "host/lines/tty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {

struct Speed {
  std::uint32_t baud;
  speed_t code;
};

constexpr std::array<Speed, 18> kSpeeds{{
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
    {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
    {230400, B230400},
}};

constexpr pc::Time kSignalPollInterval = 5 * pc::kMillisecond;

}  // namespace

speed_t termios_speed(std::uint32_t baud) {
  // Differences are taken in signed 64 bits, so a speed below the wanted one does not wrap round.
  // On a tie the earlier entry stays: 28800 lies 9600 from both 19200 and 38400 and gives 19200.
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds)
    if (std::llabs(static_cast<long long>(s.baud) - baud) < std::llabs(static_cast<long long>(best->baud) - baud))
      best = &s;
  return best->code;
}

std::uint32_t baud_of(speed_t speed) {
  for (const Speed& s : kSpeeds)
    if (s.code == speed) return s.baud;
  // Zero means the code is not in the table, as with B0.
  return 0;
}

void apply_line(termios& t, const pc::LineSettings& line) {
  // Must come first: it sets eight data bits without parity and clears PARMRK, which would undo
  // the choices below.
  cfmakeraw(&t);
  // CLOCAL makes the driver ignore carrier, so a modem dropping DCD does not hang up the tty.
  t.c_cflag |= CREAD | CLOCAL;
  // The size is a field of several bits, so it is cleared before a new value is or-ed in. With
  // HUPCL off, the last close leaves DTR alone and the destructor drops it itself.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[std::clamp(line.data_bits, 5, 8) - 5];
  if (line.stop_bits == 2) t.c_cflag |= CSTOPB;
  using P = pc::LineSettings::Parity;
  switch (line.parity) {
    case P::None: break;
    case P::Odd: t.c_cflag |= PARENB | PARODD; break;
    case P::Even: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: one with PARODD, zero without.
    case P::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case P::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  // Errors and breaks come marked in the byte stream (FFh 00h x; FFh FFh for
  // a plain FFh), never dropped, never a signal.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | INPCK);
  t.c_iflag |= PARMRK;
  // Without INPCK the driver does not check parity, and no byte would be marked for it.
  if (line.parity != P::None) t.c_iflag |= INPCK;
  // With both at zero a read returns at once, with 0 when nothing has come.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t speed = termios_speed(line.baud() ? line.baud() : 9600);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
}

pc::LineSettings line_of(const termios& t) {
  pc::LineSettings line;
  const std::uint32_t baud = baud_of(cfgetospeed(&t));
  // 9600 gives 12. 230400 would give 0, so it is raised to 1 and reads back as 115200; 0 is kept
  // for a speed not in the table.
  line.divisor = baud == 0 ? 0 : static_cast<std::uint16_t>(std::max<std::uint32_t>(1, 115200 / baud));
  switch (t.c_cflag & CSIZE) {
    case CS5: line.data_bits = 5; break;
    case CS6: line.data_bits = 6; break;
    case CS7: line.data_bits = 7; break;
    default: line.data_bits = 8; break;
  }
  line.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  using P = pc::LineSettings::Parity;
  if (!(t.c_cflag & PARENB))
    line.parity = P::None;
  else if (t.c_cflag & CMSPAR)
    line.parity = (t.c_cflag & PARODD) ? P::Mark : P::Space;
  else
    line.parity = (t.c_cflag & PARODD) ? P::Odd : P::Even;
  return line;
}

TtyDevice::TtyDevice(const std::string& path, Clock clock) : path_(path), clock_(std::move(clock)) {
  // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the tty from becoming
  // the process's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  termios t{};
  // Fails on anything but a tty, so it serves as the test. errno is saved before close() can
  // change it.
  if (::tcgetattr(fd_, &t) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error(path + " is not a tty: " + why);
  }
  line_.divisor = 12;  // 9600 baud until the UART is programmed
  apply_line(t, line_);
  ::tcsetattr(fd_, TCSANOW, &t);
  poll_signals();
}

TtyDevice::~TtyDevice() {
  // The cable is pulled: DTR and RTS drop, as when the UART goes away.
  int bits = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIC, &bits);
  ::close(fd_);
}

void TtyDevice::attach(pc::SerialPort* port) {
  port_ = port;
  if (!port_) return;
  // The tty takes on the port's settings, and the port is told the present signals, since
  // poll_signals() reports only changes.
  set_line(port_->line());
  port_->set_signals(signals_);
}

void TtyDevice::transmit(std::uint8_t byte) {
  out_ += static_cast<char>(byte);
  flush();
}

void TtyDevice::set_control(const pc::ModemControl& control) {
  // Each ioctl touches just the bits in its mask, so two calls move DTR and RTS without disturbing
  // the rest.
  int on = (control.dtr ? TIOCM_DTR : 0) | (control.rts ? TIOCM_RTS : 0);
  int off = (control.dtr ? 0 : TIOCM_DTR) | (control.rts ? 0 : TIOCM_RTS);
  // A tty without modem lines refuses; there is nothing to drive then.
  if (on) ::ioctl(fd_, TIOCMBIS, &on);
  if (off) ::ioctl(fd_, TIOCMBIC, &off);
}

void TtyDevice::set_break(bool on) { ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK); }

void TtyDevice::set_line(const pc::LineSettings& line) {
  if (line.divisor == 0) return;  // 65536 to the UART, slower than any tty: keep the tty as it is
  // Stored before the tty is asked, so pacing and decoding follow the UART even when tcgetattr()
  // fails.
  line_ = line;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return;
  apply_line(t, line);
  ::tcsetattr(fd_, TCSANOW, &t);
}

pc::Time TtyDevice::char_time() const { return line_.frame_bits() * pc::kSecond / std::max<std::uint32_t>(line_.baud(), 1); }

void TtyDevice::advance(pc::Time now) {
  // Gives at most one byte per call; next_event() names the time for the next. A byte that falls
  // due with no port attached is taken off and lost.
  if (in_.empty() || next_delivery_ > now) return;
  const pc::ReceivedByte b = in_.front();
  in_.pop_front();
  if (port_) port_->receive(b);
  // Counted from now and not from the time it was due, so a late call does not make the following
  // bytes bunch up.
  next_delivery_ = now + char_time();
}

pc::Time TtyDevice::next_event() const { return in_.empty() ? pc::kNever : next_delivery_; }

bool TtyDevice::pump(pc::Time now) {
  bool happened = false;
  std::uint8_t buf[1024];
  while (!hung_up_) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) take_input(buf[i], now);
      happened = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Raw with VMIN 0, a read finds nothing both when nothing came and when
    // the device hung up; poll tells them apart.
    pollfd p{fd_, POLLIN, 0};
    if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
        (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))))
      hung_up_ = true;
    break;
  }
  flush();
  if (now - last_signal_poll_ >= kSignalPollInterval) {
    last_signal_poll_ = now;
    // poll_signals() stands first so that it runs even when bytes have already come in.
    happened = poll_signals() || happened;
  }
  if (happened && wake_) wake_();
  return happened;
}

void TtyDevice::take_input(std::uint8_t byte, pc::Time now) {
  // The first byte after an idle spell is due at once, unless the character before it has not yet
  // had its full time.
  if (in_.empty()) next_delivery_ = std::max(next_delivery_, now);
  switch (mark_) {
    // mark_ lives on between reads, so a marked sequence split over two reads is still decoded.
    case 0:
      if (byte == 0xFF)
        mark_ = 1;
      else
        in_.push_back({byte});
      return;
    case 1:
      mark_ = byte == 0 ? 2 : 0;
      if (byte != 0) in_.push_back({byte});  // FFh FFh: a plain FFh
      return;
    default: {
      mark_ = 0;
      pc::ReceivedByte b{byte};
      // FFh 00h 00h is a break. Any other third byte is a bad character; the driver marks parity
      // and framing errors alike, so it counts as parity when parity is in use and as framing
      // otherwise.
      if (byte == 0)
        b.break_condition = true;
      else if (line_.parity != pc::LineSettings::Parity::None)
        b.parity_error = true;
      else
        b.framing_error = true;
      in_.push_back(b);
      return;
    }
  }
}

bool TtyDevice::poll_signals() {
  if (!has_modem_lines_) return false;
  const pc::ModemSignals before = signals_;
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
    // One refusal is enough: the tty is not asked again, and these fixed signals stand from then
    // on.
    has_modem_lines_ = false;
    signals_ = {true, true, false, true};
  } else {
    signals_ = {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RI) != 0, (bits & TIOCM_CD) != 0};
  }
  if (signals_ == before) return false;
  if (port_) port_->set_signals(signals_);
  return true;
}

void TtyDevice::flush() {
  while (!out_.empty()) {
    const ssize_t n = ::write(fd_, out_.data(), out_.size());
    // Full or failed, the unwritten bytes stay in order for the next try.
    if (n <= 0) return;
    out_.erase(0, static_cast<std::size_t>(n));
  }
}

}  // namespace host
