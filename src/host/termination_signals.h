#pragma once
// SIGTERM, SIGHUP, SIGINT and SIGQUIT turned into machine.request_termination()
// for as long as this object lives, so that the program ends through its exit
// procedure instead of being killed (SIGQUIT too: its default action would
// dump core and leave a terminal raw). The old handlers come back after.
// One at a time: a signal handler can reach one machine only.
#include <signal.h>

#include <iterator>

#include "pc/machine.h"

namespace host {

class TerminationSignals {
 public:
  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

  explicit TerminationSignals(pc::Machine& machine);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  struct sigaction previous_[std::size(kSignals)] {};
};

}  // namespace host
