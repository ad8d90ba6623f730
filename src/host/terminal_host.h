#pragma once
// The machine in the terminal: what a station program needs to run on the
// real host. Typical use (main/):
//
//   pc::Machine machine(station_directory);
//   host::TerminalHost host(machine);      // the machine is on the wall clock now
//   SomeTcpModem modem(machine, ...);      // devices may read machine time
//   host.add_pump(&modem_pump);            // sockets, ttys: any host::Pump
//   return host.run([&](pc::Machine& m) { station_program(m); });
//
// run() opens the terminal (host::Terminal), draws video memory (Renderer)
// before every idle sleep and every 30 ms while busy, and also while the
// program works between poll points, when it changed, at most every 30 ms
// (TerminalScreen's refresh thread, the one thread besides the program's),
// feeds the keyboard buffer from the terminal (KeyboardPump; keys typed
// while the terminal is too small to show the screen are dropped), rings the
// terminal's bell for tones of 100 Hz and more, and turns SIGTERM, SIGHUP,
// SIGINT and SIGQUIT into machine.request_termination(). The program runs
// on the calling thread. However it ends, the terminal is put back before run() returns or throws.
#include <functional>

#include "host/pump.h"
#include "host/wall_clockwork.h"
#include "pc/machine.h"

namespace host {

class TerminalHost {
 public:
  // Puts `machine` on a wall clockwork owned by this host; the host must
  // outlive the machine's last poll point.
  explicit TerminalHost(pc::Machine& machine, WallClockworkOptions options = {});
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Pumps (TCP lines, ttys) that poll points look at besides the terminal.
  // Non-owning; may be called before run() or from the program while it runs.
  void add_pump(Pump* pump) { clockwork_.add_pump(pump); }
  void remove_pump(Pump* pump) { clockwork_.remove_pump(pump); }
  WallClockwork& clockwork() { return clockwork_; }

  // Runs `program` in the terminal. Returns 0 when the program returns or
  // ends on pc::TerminationRequested or pc::MachineHalted; any other
  // exception passes through (after the terminal is restored).
  int run(const std::function<void(pc::Machine&)>& program);

 private:
  pc::Machine& machine_;
  WallClockwork clockwork_;
  pc::Time refresh_interval_;
};

}  // namespace host
