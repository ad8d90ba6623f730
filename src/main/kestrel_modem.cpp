// kestrel-modem: the emulated Hayes-command modem on a pseudo-terminal, for
// any program that talks to a modem.
//
//   kestrel-modem [--listen HOST:PORT] [--phonebook FILE] [--help]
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
// host/pty_cable.h. A pty has no modem lines: DTR counts as always on, and
// the modem's signals go nowhere. The terminal side's speed (as its program
// sets it) is the modem's terminal speed. Bad options: exit status 2.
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::cerr << "kestrel-modem: " << e.what() << "\n" << kUsage;
    return 2;
  }

  host::TcpLineOptions options;
  options.log = log_line;
  if (listen) {
    options.listen = host::parse_host_port(*listen, true);
    if (!options.listen) {
      std::cerr << "kestrel-modem: not a HOST:PORT address: " << *listen << "\n";
      return 2;
    }
  }
  if (phone_book) {
    std::vector<std::string> problems;
    options.phone_book = host::PhoneBook::read(*phone_book, problems);
    for (const auto& p : problems) log_line("phone book: " + p + " (skipped)");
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
    log_line("terminated");
  } catch (const std::exception& e) {
    log_line(e.what());
    return 1;
  }
  return 0;
}
