#pragma once
// How time passes at a machine's poll points (pc/machine.h): virtual time
// (sim/) or the wall clock (host/).
#include "pc/time.h"

namespace pc {

class Clockwork {
 public:
  virtual ~Clockwork() = default;
  // Called at every poll point. `active`: something happened since the last
  // poll point (a bus write, an interrupt, a device event, input). `next_event`:
  // the earliest time a device or the timer is due; a clockwork may let an idle
  // machine skip ahead to it. Returns the machine's time now, never less than
  // before.
  virtual Time poll(bool active, Time next_event) = 0;
  virtual Time now() const = 0;
};

}  // namespace pc
