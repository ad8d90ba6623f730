#pragma once
// How time passes at a machine's poll points (pc/machine.h): virtual time
// (sim/) or the wall clock (host/).
#include "pc/time.h"

namespace pc {

// What happened at a machine since its last poll point.
struct Activity {
  // Anything at all: a bus write, an interrupt, a device event, input.
  bool any = false;
  // Something other than what due events set off by themselves (a device
  // event, a timer tick, the interrupts they raise, whenever the program lets
  // them in): the program's own doing (a bus write, a vector set, a key
  // taken, a tone) or outside input. An idle program whose interrupts are
  // off at the poll point that reaches the BIOS tick takes the tick's
  // interrupt a poll point later; that is still the tick's doing.
  bool own = false;
  // The program released its time slice (Bus::release_time_slice) since the
  // last poll point, and no interrupt waits for it: until the next due event
  // or outside input it only repeats a wait.
  bool waiting = false;
};

class Clockwork {
 public:
  virtual ~Clockwork() = default;
  // Called at every poll point. `activity`: what happened since the last
  // poll point. `next_event`: the earliest time a device or the timer is due;
  // a clockwork may let an idle machine skip ahead to it. Returns the
  // machine's time now, never less than before.
  virtual Time poll(Activity activity, Time next_event) = 0;
  virtual Time now() const = 0;
};

}  // namespace pc
