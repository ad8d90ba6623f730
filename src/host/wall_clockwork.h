#pragma once
// The machine on the wall clock. Machine time is the local calendar moment at
// which the clockwork was made, plus the time a steady clock has counted since,
// so it never goes back (a change of the system clock or of summer time shows
// only at the next start).
//
// Poll points look at the host's pumps (terminal input, sockets) about once
// per pump_interval of wall time, and after a sleep that input ended. Idle
// policy: once nothing has happened for idle_after (nothing of the program's
// own doing such as a bus write, no pump input), a poll point sleeps for up
// to sleep_spell, waking at once when a pump's descriptor becomes readable
// and never later than the machine's next due event. What a due event sets
// off by itself (its interrupt, also one the program lets in only later)
// does not count as something happening: else the BIOS tick, 18.2 times a
// second, would keep the machine awake. What the program does about it (a
// port write) counts. So a program that busy-waits while nothing changes
// costs almost no CPU, while one that is working (writing to its ports,
// taking input) is never slowed.
//
// A wait that says so (Activity::waiting: the program released its time
// slice, as COMM's waits for a byte or a register bit do) sleeps the same
// way at once, without idle_after: during a call bytes come and go every
// character time and the program's own port writes never let the machine
// count as idle, yet between them it only waits for the next byte or the
// UART's next event.
//
// The kernel ends a sleep somewhat after its time-out (timer slack, the
// scheduler: tens of microseconds, hundreds on a busy host). So a sleep's
// time-out comes sleep_lead before its end, and when it has run out the
// poll point takes machine time to the end all the same (never past a due
// event); one that would be shorter than the lead is not slept at all.
// Else a sender that waits for each byte to leave the UART would lose that
// lateness on every character (a fifth of the line at 38400 baud). Machine
// time may therefore lead the wall clock by up to sleep_lead; it stands
// still until the wall clock has caught up. A millisecond is nothing to the
// program (a tick is 55) and lets a wake-up come that late unnoticed.
//
// The draw hook (the renderer) runs before every sleep of the idle policy
// and otherwise every draw_interval (also through a wait's many short sleeps).
//
// Between two poll points machine time moves on by at most max_step, however
// long the host kept the process from running (a sleep of the clockwork's
// own excepted, which never passes a due event): a poll point is one of the
// program's instructions, and no PC stalls between two of them. After a stall
// machine time lags the wall clock and catches up within a few hundred poll
// points. Without this, a descheduled process could let a device deliver a
// second byte between the interrupt that announced the first and the
// handler's read of it, and the UART would lose one to an overrun.
#include <chrono>
#include <functional>
#include <vector>

#include "host/pump.h"
#include "pc/clockwork.h"
#include "pc/time.h"

namespace host {

struct WallClockworkOptions {
  pc::Time idle_after = 20 * pc::kMillisecond;
  pc::Time sleep_spell = 5 * pc::kMillisecond;
  pc::Time pump_interval = 1 * pc::kMillisecond;
  pc::Time draw_interval = 30 * pc::kMillisecond;
  pc::Time max_step = 20 * pc::kMicrosecond;
  pc::Time sleep_lead = 1 * pc::kMillisecond;
};

class WallClockwork final : public pc::Clockwork {
 public:
  // Machine time starts at the local time now.
  explicit WallClockwork(WallClockworkOptions options = {});
  // Machine time starts at `start` (tests, benchmarks).
  WallClockwork(pc::Time start, WallClockworkOptions options);

  // Non-owning; a pump must outlive its registration.
  void add_pump(Pump* pump);
  void remove_pump(Pump* pump);
  void set_draw(std::function<void()> draw) { draw_ = std::move(draw); }

  pc::Time poll(pc::Activity activity, pc::Time next_event) override;
  pc::Time now() const override { return now_; }

  // How many times a poll point slept, and how many poll points there were
  // (for measurements).
  std::uint64_t sleeps() const { return sleeps_; }
  std::uint64_t polls() const { return polls_; }

 private:
  using Steady = std::chrono::steady_clock;

  // The wall clock as machine time; read_clock(): that, but never less than now.
  pc::Time wall() const;
  pc::Time read_clock() const;
  // The wall clock, but no more than max_step past the last poll point.
  pc::Time next_now() const;
  bool pump_all(pc::Time now);
  // True when input or a signal ended the sleep, not the time-out.
  bool sleep_until(pc::Time until);

  WallClockworkOptions options_;
  pc::Time start_;
  Steady::time_point steady_start_;
  pc::Time now_;
  pc::Time last_activity_;
  pc::Time last_pump_;
  pc::Time last_draw_;
  std::vector<Pump*> pumps_;
  std::function<void()> draw_;
  std::uint64_t sleeps_ = 0;
  std::uint64_t polls_ = 0;
  bool precise_timer_ = false;
};

// The local calendar moment now as machine time.
pc::Time local_machine_time();

}  // namespace host
