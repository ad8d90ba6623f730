#pragma once
// The machine with no terminal: for a station run as a service. The same wall
// clockwork and idle policy as host::TerminalHost, but video memory is kept
// in memory only (nothing draws it), nothing feeds the keyboard buffer, and
// tones go nowhere. SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program
// through machine.request_termination(), so that it ends through its exit
// procedure. The program runs on the calling thread; nothing else runs.
//
//   pc::Machine machine(station_directory);
//   host::HeadlessHost host(machine);
//   host.add_pump(&modem_pump);
//   host.run([&](pc::Machine& m) { station_program(m); });
#include <functional>

#include "host/pump.h"
#include "host/wall_clockwork.h"
#include "pc/machine.h"

namespace host {

class HeadlessHost {
 public:
  // Puts `machine` on a wall clockwork owned by this host; the host must
  // outlive the machine's last poll point.
  explicit HeadlessHost(pc::Machine& machine, WallClockworkOptions options = {});
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  void add_pump(Pump* pump) { clockwork_.add_pump(pump); }
  void remove_pump(Pump* pump) { clockwork_.remove_pump(pump); }
  WallClockwork& clockwork() { return clockwork_; }

  // Runs `program`. Returns 0 when the program returns or ends on
  // pc::TerminationRequested or pc::MachineHalted; any other exception
  // passes through.
  int run(const std::function<void(pc::Machine&)>& program);

 private:
  pc::Machine& machine_;
  WallClockwork clockwork_;
};

}  // namespace host
