#include "host/lines/pty_cable.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/lines/tty_device.h"

namespace host {

PtyCable::PtyCable() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
  path_ = ::ptsname(master_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
  // Raw from the start: no echo of what the modem says back to the modem.
  termios t{};
  ::tcgetattr(slave_, &t);
  pc::LineSettings line;
  line.divisor = 3;  // 38400 baud until the program sets its own
  apply_line(t, line);
  // What the modem says reaches the program as it is: the error marking
  // a real serial line wants (FFh doubled) has no place on a pty.
  t.c_iflag &= ~static_cast<tcflag_t>(PARMRK | INPCK);
  ::tcsetattr(slave_, TCSANOW, &t);
  // Watched after our own open, so that it does not count.
  opens_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (opens_ < 0 || ::inotify_add_watch(opens_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0)
    throw std::runtime_error("cannot watch " + path_ + ": " + std::strerror(errno));
}

PtyCable::~PtyCable() {
  ::close(opens_);
  ::close(slave_);
  ::close(master_);
}

void PtyCable::take_opens() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(opens_, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++open_files_;
      if ((e->mask & IN_CLOSE) && open_files_ > 0) --open_files_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

void PtyCable::detach() {
  out_.clear();
  ::tcflush(slave_, TCIFLUSH);
}

void PtyCable::receive(const pc::ReceivedByte& byte) {
  if (!attached()) return;
  out_ += static_cast<char>(byte.value);
  flush();
}

pc::LineSettings PtyCable::line() const {
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) return {};
  return line_of(t);
}

void PtyCable::read() {
  if (!may_read()) return;
  char buf[kReadBound];
  const ssize_t n = ::read(master_, buf, kReadBound - typed_.size());
  if (n > 0) typed_.append(buf, static_cast<std::size_t>(n));
}

void PtyCable::hold(bool on) {
  if (on || held_) ::tcflow(slave_, on ? TCOOFF : TCOON);
  held_ = on;
}

bool PtyCable::dtr() const {
  termios t{};
  return ::tcgetattr(slave_, &t) != 0 || cfgetospeed(&t) != B0;
}

void PtyCable::flush() {
  while (!out_.empty()) {
    const ssize_t n = ::write(master_, out_.data(), out_.size());
    if (n <= 0) return;
    out_.erase(0, static_cast<std::size_t>(n));
  }
}

}  // namespace host
