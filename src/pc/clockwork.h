#pragma once
// How time passes at a machine's poll points (pc/machine.h): virtual time
// (sim/) or the wall clock (host/).
#include <algorithm>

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

class PacedClockwork;

class Clockwork {
 public:
  virtual ~Clockwork() = default;
  // Called at every poll point. `activity`: what happened since the last
  // poll point. `next_event`: the earliest time a device or the timer is due;
  // a clockwork may let an idle machine skip ahead to it. Returns the
  // machine's time now, never less than before.
  virtual Time poll(Activity activity, Time next_event) = 0;
  virtual Time now() const = 0;
  // A clockwork that prices poll points as below, or nullptr.
  virtual PacedClockwork* paced() { return nullptr; }
};

// Virtual time at a price per poll point: each costs `poll_cost`; once
// `idle_after` poll points in a row have seen nothing happen (Activity::any
// false), each costs `idle_poll_cost`, but never goes past the next due
// event, so that an idle busy-wait is cheap to run and sees its devices just
// as a busy one would. A poll point after the program released its time
// slice (Activity::waiting) goes straight to the next due event: until then
// the program would only repeat its wait, and what it sees there (its
// devices, the tick, the time of day) is what it would have seen at the end
// of that repetition. At its horizon (a time the owner sets) the clockwork
// hands over to the owner (reach_horizon: the simulated world parks the
// machine there until its next quantum).
//
// The machine prices its poll points itself, inline and not through poll():
// in a busy world they are tens of millions a second, and the owner is
// asked only at the horizon.
class PacedClockwork : public Clockwork {
 public:
  struct Prices {
    Time poll_cost = 0;
    Time idle_poll_cost = 0;
    int idle_after = 0;
  };

  PacedClockwork(Time start, Prices prices) : prices_(prices), now_(start) {}

  // The price of a poll point in two steps, for the machine's inline part:
  // next() is the time the poll point comes to (the idle count taken), and
  // take() makes it the time now; from the horizon on the owner has the
  // clock and says the time.
  Time next(Activity activity, Time next_event) {
    Time t = now_ + prices_.poll_cost;
    if (activity.any) {
      idle_polls_ = 0;
    } else if (idle_polls_ < prices_.idle_after) {
      ++idle_polls_;
    } else {
      t = std::max(t, now_ + std::min(prices_.idle_poll_cost, next_event - now_));
    }
    if (activity.waiting) [[unlikely]]
      t = std::max(t, next_event);
    return t;
  }
  Time take(Time t) {
    now_ = t;
    if (t >= horizon_) [[unlikely]]
      now_ = reach_horizon(t);
    return now_;
  }
  // take() for a time the caller knows to be before the horizon.
  void take_before_horizon(Time t) { now_ = t; }
  Time price(Activity activity, Time next_event) { return take(next(activity, next_event)); }
  Time horizon() const { return horizon_; }

  Time poll(Activity activity, Time next_event) final { return price(activity, next_event); }
  Time now() const final { return now_; }
  PacedClockwork* paced() final { return this; }

 protected:
  // The owner's: `t` has reached the horizon. Returns the machine's time
  // now (t, or the horizon itself where the owner stops the clock there).
  virtual Time reach_horizon(Time t) = 0;
  // Only while the machine is parked at the horizon, or before it runs.
  void set_horizon(Time horizon) { horizon_ = horizon; }

 private:
  const Prices prices_;  // read at every poll point
  Time now_;
  Time horizon_ = 0;
  int idle_polls_ = 0;
};

}  // namespace pc
