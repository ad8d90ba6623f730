#pragma once
// The machine on the real host, with a terminal or without one: what a
// station program needs to run there. Typical use (main/):
//
//   pc::Machine machine(station_directory);
//   host::Host host(machine, {.terminal = true});  // on the wall clock now
//   SomeTcpModem modem(machine, ...);    // devices may read machine time
//   host.add_pump(&modem_pump);          // sockets, ttys: any host::Pump
//   return host.run([&](pc::Machine& m) { station_program(m); });
//
// Either way the machine runs on a wall clockwork owned by the host, with
// its idle policy, the program runs on the calling thread, and SIGTERM,
// SIGHUP, SIGINT and SIGQUIT become machine.request_termination(), so that
// the program ends through its exit procedure.
//
// With a terminal, run() opens it (host::Terminal), draws video memory
// (Renderer) before every idle sleep and every draw interval (30 ms) while
// busy, and also while the program works between poll points, when it
// changed, at most once an interval (TerminalScreen's refresh thread, the one
// thread besides the program's), feeds the keyboard buffer from the terminal
// (KeyboardPump; keys typed while the terminal is too small to show the
// screen are dropped), and rings the terminal's bell for tones of 100 Hz and
// more. However the program ends, the terminal is put back before run()
// returns or throws.
//
// Without a terminal (a station run as a service) video memory is kept in
// memory only, nothing feeds the keyboard buffer, tones go nowhere, and
// nothing runs beside the program; what the caller hangs on the clockwork
// (the console of host/terminal/console.h, a draw hook, pumps) is all there is.
#include <functional>

#include "host/pump.h"
#include "host/wall_clockwork.h"
#include "pc/machine.h"

namespace host {

struct HostOptions {
  bool terminal = true;  // false: headless
  WallClockworkOptions clockwork{};
};

class Host {
 public:
  // Puts `machine` on a wall clockwork owned by this host; the host must
  // outlive the machine's last poll point.
  explicit Host(pc::Machine& machine, HostOptions options = {});
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Pumps (TCP lines, ttys, a console) that poll points look at besides the
  // terminal. Non-owning; may be called before run() or from the program
  // while it runs.
  void add_pump(Pump* pump) { clockwork_.add_pump(pump); }
  void remove_pump(Pump* pump) { clockwork_.remove_pump(pump); }
  WallClockwork& clockwork() { return clockwork_; }

  // Runs `program`. Returns 0 when the program returns or ends on
  // pc::TerminationRequested or pc::MachineHalted; any other exception
  // passes through (after the terminal, if any, is restored).
  int run(const std::function<void(pc::Machine&)>& program);

 private:
  pc::Machine& machine_;
  HostOptions options_;
  WallClockwork clockwork_;
};

}  // namespace host
