/*
 * Puts a machine on this host's clockwork, then runs programs on it, taking a requested
 * termination or a halt as a normal end.
 */
#include "host/headless_host.h"

#include "host/termination_signals.h"

namespace host {

HeadlessHost::HeadlessHost(pc::Machine& machine, WallClockworkOptions options)
    : machine_(machine), clockwork_(options) {
  machine_.set_clockwork(&clockwork_);
}

int HeadlessHost::run(const std::function<void(pc::Machine&)>& program) {
  // Outlives the try block, so it still stands while those exceptions are caught.
  TerminationSignals signals(machine_);
  try {
    program(machine_);
  } catch (const pc::TerminationRequested&) {
  } catch (const pc::MachineHalted&) {
  }
  return 0;
}

}  // namespace host
