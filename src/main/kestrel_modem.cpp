// kestrel-modem: the emulated Hayes-command modem on a pseudo-terminal, for
// any program that talks to a modem.
//
//   kestrel-modem [--listen HOST:PORT] [--phonebook FILE] [--help] [--version]
//
// Prints the path of the pty's terminal side as the first line of standard
// output; a program opens that path as it would a serial port with a modem.
// Calls come in on the listen address (none: the modem takes no calls) and go
// out through the phone book (host/phone_book.h for its format), or to a
// number that reads host:port as it stands. Calls, rings and results are
// logged to standard error. SIGTERM, SIGINT or SIGHUP end it cleanly: a call
// in progress is hung up.
//
// The modem runs on the wall clock in a poll(2) loop, on the pty cable of
// host/pty_cable.h. A pty has no modem lines: the modem's signals go
// nowhere, DTR is on while a program has the pty open and its speed is not
// 0 (B0) (closing the pty drops DTR, as on a serial port), and while
// the modem's buffer is full the program's output is suspended, so that it
// waits as on a serial line rather than all it writes being queued. The
// terminal side's speed (as its program sets it) is the modem's terminal
// speed. Bad options: exit status 2.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/phone_book.h"
#include "host/pty_cable.h"
#include "host/tcp_line.h"
#include "modem/modem.h"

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

void log_line(const std::string& s) { std::cerr << "kestrel-modem: " << s << std::endl; }

constexpr const char* kUsage = "usage: kestrel-modem [--listen HOST:PORT] [--phonebook FILE]\n";

// What --help says after the options.
constexpr const char* kPtyNotes = R"(A pseudo-terminal carries data only, none of a serial port's modem lines:
  - No DCD, DSR, CTS or RI: a program cannot see the carrier; it reads
    "NO CARRIER" when a call ends. Tell the dialer not to wait for or
    watch the carrier: C-Kermit "set carrier-watch off", pppd "local",
    wvdial "Carrier Check = no".
  - No DTR: the modem-control ioctls (TIOCMBIC, TIOCMSET) fail on a pty.
    Setting the terminal's speed to 0 instead (B0, "stty 0", the termios
    way to drop DTR) is DTR off, and the modem acts on it as &D says (&D2,
    the factory's: hang up); any other speed is DTR on. A speed of 0 held
    for less than about 20 ms may go unseen. When the last program closes
    the pty, that is DTR off too (as HUPCL has it on a serial port), once
    what it wrote has gone onto the line.
  - No hardware flow control is needed: while the modem's buffer is full,
    the program's writes wait, as on a serial line whose modem holds CTS
    off.
  - No break, and no line errors.
The terminal's speed, as the program sets it, is the modem's terminal speed;
a call runs at the lower of the two ends' speeds.)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The emulated Hayes-command modem on a pseudo-terminal: the first line of output is the\n"
               "path a program opens as it would a serial port with a modem.",
               "kestrel-modem"};
  std::optional<std::string> listen, phone_book;
  app.add_option_function<std::string>(
         "--listen", [&](const std::string& v) { listen = v; },
         "where calls come in (none: the modem takes no calls)")
      ->type_name("HOST:PORT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--phonebook", [&](const std::string& v) { phone_book = v; },
         "the phone book numbers are dialled through; a number that reads host:port is dialled as it stands")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.footer(kPtyNotes);
  app.set_version_flag("--version", "kestrel-modem " KESTREL_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::cerr << "kestrel-modem: " << e.what() << "\n" << kUsage;
    return 2;
  }

  host::TcpLineOptions options;
  options.log = log_line;
  try {
    if (listen) {
      options.listen = host::parse_host_port(*listen, true);
      if (!options.listen) {
        std::cerr << "kestrel-modem: not a HOST:PORT address: " << *listen << "\n";
        return 2;
      }
    }
    if (phone_book) {
      // Bad lines are skipped; a file that cannot be a phone book at all
      // (a directory, a device) is refused.
      std::vector<std::string> problems;
      auto book = host::PhoneBook::read(*phone_book, problems);
      if (!book) {
        std::cerr << "kestrel-modem: --phonebook: " << problems.back() << "\n";
        return 2;
      }
      for (const auto& p : problems) log_line("phone book: " + p + " (skipped)");
      options.phone_book = std::move(*book);
    }
  } catch (const std::exception& e) {
    std::cerr << "kestrel-modem: cannot read the options: " << e.what() << "\n";
    return 2;
  }

  try {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    host::TcpLine line(std::move(options));
    host::PtyCable cable;
    modem::Modem modem(wall, line);
    modem.set_log(log_line);
    modem.set_terminal_buffered(true);  // the pty takes what the loop hands it
    modem.attach(&cable);

    std::cout << cable.path() << std::endl;  // the first line, flushed

    // DTR is on while a program has the pty open at a speed other than 0.
    // When the last program closes it, what it wrote goes onto the line
    // first, as a serial port's last close waits (up to 30 s) for its
    // output to drain before it drops DTR.
    constexpr pc::Time kClosingWait = 30 * pc::kSecond;
    bool dtr = false;
    bool attached = false;  // a program has the pty open
    bool present = false;   // ... or what it wrote is still going out
    pc::Time closed_at = 0;
    for (;;) {
      const short pty_events =
          static_cast<short>((cable.may_read() ? POLLIN : 0) | (cable.has_output() ? POLLOUT : 0));
      std::vector<pollfd> fds{{signal_pipe[0], POLLIN, 0}, {cable.opens_fd(), POLLIN, 0}, {cable.fd(), pty_events, 0}};
      for (int fd : line.fds()) fds.push_back({fd, POLLIN, 0});
      // Wake for the modem's next event; at least every 20 ms for a
      // connection under way (its completion is not a readable event).
      const pc::Time wait = std::clamp<pc::Time>(modem.next_event() - wall(), 0, 20 * pc::kMillisecond);
      const int ms = static_cast<int>((wait + pc::kMillisecond - 1) / pc::kMillisecond);
      if (::poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
      if (fds[0].revents & POLLIN) break;
      // Opens first, so that what a program writes as it opens the pty
      // finds DTR on.
      if (fds[1].revents & POLLIN) cable.take_opens();
      // The program wrote: take it at once (a queue that stands full keeps
      // the kernel from handing over what comes after, and a flush of the
      // program's output drops what was not handed over), and stop the
      // program before it gets further ahead (the kernel would take up to
      // 64 KB); it goes on below if the modem takes all it wrote.
      if (fds[2].revents & POLLIN) {
        cable.read();
        cable.hold(true);
      }
      const pc::Time now = wall();
      if (cable.attached() != attached) {
        attached = !attached;
        if (!attached) closed_at = now;
      }
      std::string& typed = cable.typed();
      const bool was_present = present;
      // (What it wrote before it closed the pty is read by now: the kernel
      // hands it all over before it reports the pty readable or not.)
      present = attached || (present && now - closed_at < kClosingWait && (!typed.empty() || modem.line_backlog() > 0));
      if (was_present && !present) {
        log_line("the pty was closed: DTR off");
        cable.detach();
      }
      if ((present && cable.dtr()) != dtr) {
        dtr = !dtr;
        modem.set_control({.dtr = dtr, .rts = true});
      }
      // A program that does not read what the modem says holds the modem
      // back, and the modem the far end, rather than it piling up here.
      modem.hold_terminal(cable.has_output());
      line.pump(now);
      modem.advance(now);
      // The modem takes what fits in its buffer; the program is held back
      // while anything waits that it has no room for.
      const std::size_t n = std::min(modem.room(), typed.size());
      for (std::size_t i = 0; i < n; ++i) modem.transmit(static_cast<std::uint8_t>(typed[i]));
      typed.erase(0, n);
      cable.hold(modem.full() || !typed.empty());
      cable.flush();
    }
    log_line("terminated");
  } catch (const std::exception& e) {
    log_line(e.what());
    return 1;
  }
  return 0;
}
