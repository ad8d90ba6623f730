// kestrel-modem: the emulated Hayes-command modem on a pseudo-terminal, for
// any program that talks to a modem.
//
//   kestrel-modem [--listen HOST:PORT] [--phonebook FILE] [--help] [--version]
//
// Prints the path of the pty's terminal side as the first line of standard
// output; a program opens that path as it would a serial port with a modem.
// Calls come in on the listen address (none: the modem takes no calls) and go
// out through the phone book (host/config/phone_book.h for its format), or to a
// number that reads host:port as it stands. Calls, rings and results are
// logged to standard error. SIGTERM, SIGINT or SIGHUP end it cleanly: a call
// in progress is hung up.
//
// The modem runs on the wall clock in a poll(2) loop (host/lines/pty_modem.h),
// on the pty cable of host/lines/pty_cable.h. A pty has no modem lines: the
// modem's signals go nowhere, DTR is on while a program has the pty open and
// its speed is not 0 (B0) (closing the pty drops DTR, as on a serial port),
// and while the modem's buffer is full the program's output is suspended, so
// that it waits as on a serial line rather than all it writes being queued.
// The terminal side's speed (as its program sets it) is the modem's terminal
// speed. Bad options: exit status 2.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/config/phone_book.h"
#include "host/lines/pty_modem.h"
#include "host/lines/tcp_line.h"

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char c = 1;
  [[maybe_unused]] const auto n = ::write(signal_pipe[1], &c, 1);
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

    host::PtyModem modem(std::move(options));
    std::cout << modem.path() << std::endl;  // the first line, flushed
    modem.run(signal_pipe[0]);
    log_line("terminated");
  } catch (const std::exception& e) {
    log_line(e.what());
    return 1;
  }
  return 0;
}
