// kestrel-modem: the emulated Hayes-command modem on a pseudo-terminal, for
// any program that talks to a modem.
//
//   kestrel-modem [--listen HOST:PORT] [--phonebook FILE]
//
// Prints the path of the pty's terminal side as the first line of standard
// output; a program opens that path as it would a serial port with a modem.
// Calls come in on the listen address (none: the modem takes no calls) and go
// out through the phone book (host/phone_book.h for its format), or to a
// number that reads host:port as it stands. Calls, rings and results are
// logged to standard error. SIGTERM, SIGINT or SIGHUP end it cleanly: a call
// in progress is hung up.
//
// The modem runs on the wall clock in a poll(2) loop. A pty has no modem
// lines: DTR counts as always on, and the modem's signals go nowhere. The
// terminal side's speed (as its program sets it) is the modem's terminal
// speed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/phone_book.h"
#include "host/tcp_line.h"
#include "host/tty_device.h"
#include "modem/modem.h"
#include "pc/serial_device.h"

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char c = 1;
  [[maybe_unused]] const auto n = ::write(signal_pipe[1], &c, 1);
}

pc::Time wall() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void log(const std::string& s) { std::cerr << "kestrel-modem: " << s << std::endl; }

// The modem's cable is the pty's master side. The terminal side is held open
// here too, so the master never sees a hang-up between two programs.
class PtyCable final : public pc::SerialPort {
 public:
  PtyCable() {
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
    host::apply_line(t, line);
    // What the modem says reaches the program as it is: the error marking
    // a real serial line wants (FFh doubled) has no place on a pty.
    t.c_iflag &= ~static_cast<tcflag_t>(PARMRK | INPCK);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyCable() override {
    ::close(slave_);
    ::close(master_);
  }

  const std::string& path() const { return path_; }
  int fd() const { return master_; }
  bool has_output() const { return !out_.empty(); }

  void receive(const pc::ReceivedByte& byte) override {
    out_ += static_cast<char>(byte.value);
    flush();
  }
  void set_signals(const pc::ModemSignals&) override {}
  pc::LineSettings line() const override {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return {};
    return host::line_of(t);
  }

  // What the program wrote, or nothing.
  std::string read() {
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  void flush() {
    while (!out_.empty()) {
      const ssize_t n = ::write(master_, out_.data(), out_.size());
      if (n <= 0) return;
      out_.erase(0, static_cast<std::size_t>(n));
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string out_;
};

int usage() {
  std::cerr << "usage: kestrel-modem [--listen HOST:PORT] [--phonebook FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  host::TcpLineOptions options;
  options.log = log;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--listen" || arg == "--phonebook") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--listen") {
        options.listen = host::parse_host_port(value, true);
        if (!options.listen) {
          std::cerr << "kestrel-modem: not a HOST:PORT address: " << value << "\n";
          return 2;
        }
      } else {
        std::vector<std::string> problems;
        options.phone_book = host::PhoneBook::read(value, problems);
        for (const auto& p : problems) log("phone book: " + p + " (skipped)");
      }
    } else {
      return usage();
    }
  }

  try {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    host::TcpLine line(std::move(options));
    PtyCable cable;
    modem::Modem modem(wall, line);
    modem.set_log(log);
    modem.set_terminal_buffered(true);  // the pty takes what the loop hands it
    modem.attach(&cable);
    modem.set_control({.dtr = true, .rts = true});

    std::cout << cable.path() << std::endl;  // the first line, flushed

    for (;;) {
      std::vector<pollfd> fds{{signal_pipe[0], POLLIN, 0},
                              {cable.fd(), static_cast<short>(POLLIN | (cable.has_output() ? POLLOUT : 0)), 0}};
      for (int fd : line.fds()) fds.push_back({fd, POLLIN, 0});
      // Wake for the modem's next event; at least every 20 ms for a
      // connection under way (its completion is not a readable event).
      const pc::Time wait = std::clamp<pc::Time>(modem.next_event() - wall(), 0, 20 * pc::kMillisecond);
      const int ms = static_cast<int>((wait + pc::kMillisecond - 1) / pc::kMillisecond);
      if (::poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
      if (fds[0].revents & POLLIN) break;
      const std::string typed = cable.read();
      for (char c : typed) modem.transmit(static_cast<std::uint8_t>(c));
      const pc::Time now = wall();
      line.pump(now);
      modem.advance(now);
      cable.flush();
    }
    log("terminated");
  } catch (const std::exception& e) {
    log(e.what());
    return 1;
  }
  return 0;
}
