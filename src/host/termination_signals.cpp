/*
 * Keeps the machine in a global pointer, through which one handler passes on the signals while the
 * object lives.
 */
#include "host/termination_signals.h"

#include <atomic>

namespace host {
namespace {

// The machine the signals end. A signal handler can reach nothing else.
std::atomic<pc::Machine*> signalled_machine{nullptr};
// A lock inside the atomic could deadlock a handler that interrupted its holder.
static_assert(std::atomic<pc::Machine*>::is_always_lock_free);

extern "C" void on_termination_signal(int) {
  if (pc::Machine* m = signalled_machine.load()) m->request_termination();
}

}  // namespace

TerminationSignals::TerminationSignals(pc::Machine& machine) {
  // Set before the handlers, so the first signal finds its machine.
  signalled_machine.store(&machine);
  struct sigaction sa {};
  sa.sa_handler = on_termination_signal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &previous_[i]);
}

TerminationSignals::~TerminationSignals() {
  // Handlers go first: with the pointer already cleared, ours would swallow a signal.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  signalled_machine.store(nullptr);
}

}  // namespace host
