#pragma once
// The emulated modem on a pseudo-terminal and a TCP telephone line, on the
// steady clock, with no pc::Machine around it: what kestrel-modem runs. A
// program opens path() as it would a serial port with a modem on it
// (host/lines/pty_cable.h says what a pty stands in for); run() is the one
// poll(2) loop that drives the cable, the line and the modem, on the calling
// thread.
//
// DTR is on while a program has the pty open and its speed is not 0 (B0).
// When the last program closes it, what it wrote goes onto the line first,
// as a serial port's last close waits (up to kClosingWait) for its output to
// drain, then DTR drops and the modem acts as &D says. While the modem's
// buffer is full the program's output is suspended, so that it waits as on a
// serial line rather than all it writes being queued; a program that does
// not read what the modem says holds the modem back, and the modem the far
// end.
//
//   host::PtyModem modem(std::move(line_options));
//   std::cout << modem.path() << std::endl;
//   modem.run(stop_fd);  // until stop_fd is readable (a signal's self-pipe)
#include <cstdint>
#include <functional>
#include <string>

#include "host/lines/pty_cable.h"
#include "host/lines/tcp_line.h"
#include "modem/modem.h"

namespace host {

class PtyModem {
 public:
  // How long what a program wrote before its last close may take to go
  // onto the line before DTR drops anyway.
  static constexpr pc::Time kClosingWait = 30 * pc::kSecond;

  // The line's options; its log is the modem's log too (calls, rings,
  // results, the pty's last close). Throws std::runtime_error when no pty can
  // be made or the listen address cannot be bound.
  explicit PtyModem(TcpLineOptions options);
  PtyModem(const PtyModem&) = delete;
  PtyModem& operator=(const PtyModem&) = delete;

  // The pty's terminal side.
  const std::string& path() const { return cable_.path(); }
  // The port calls come in on (the one chosen, when asked for port 0); 0
  // without a listen address.
  std::uint16_t listening_port() const { return line_.listening_port(); }

  // Runs the modem until `stop` is readable. Throws std::runtime_error when
  // it cannot wait (poll fails).
  void run(int stop);

 private:
  // One turn of the loop after the wait, which found programs opening or
  // closing the pty (`opened_or_closed`) or bytes they wrote (`typed_more`).
  void turn(bool opened_or_closed, bool typed_more);
  void log(const std::string& s) const {
    if (log_) log_(s);
  }

  std::function<void(const std::string&)> log_;
  TcpLine line_;
  PtyCable cable_;
  modem::Modem modem_;
  bool dtr_ = false;
  bool attached_ = false;  // a program has the pty open
  bool present_ = false;   // ... or what it wrote is still going out
  pc::Time closed_at_ = 0;
};

}  // namespace host
