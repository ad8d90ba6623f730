#include "host/wall_clockwork.h"

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "pc/calendar.h"

namespace host {

pc::Time local_machine_time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  const pc::CivilDate date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  // A leap second (tm_sec 60) counts as the last second of its minute.
  const pc::CivilTime time{local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0};
  return pc::machine_time(date, time) + ts.tv_nsec;
}

WallClockwork::WallClockwork(WallClockworkOptions options) : WallClockwork(local_machine_time(), options) {}

WallClockwork::WallClockwork(pc::Time start, WallClockworkOptions options)
    : options_(options),
      start_(start),
      steady_start_(Steady::now()),
      now_(start),
      last_activity_(start),
      last_pump_(start),
      last_draw_(start) {}

void WallClockwork::add_pump(Pump* pump) { pumps_.push_back(pump); }

void WallClockwork::remove_pump(Pump* pump) { pumps_.erase(std::remove(pumps_.begin(), pumps_.end(), pump), pumps_.end()); }

pc::Time WallClockwork::wall() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - steady_start_);
  return start_ + static_cast<pc::Time>(elapsed.count());
}

pc::Time WallClockwork::read_clock() const { return std::max(now_, wall()); }

pc::Time WallClockwork::next_now() const { return std::min(read_clock(), now_ + options_.max_step); }

bool WallClockwork::pump_all(pc::Time now) {
  last_pump_ = now;
  bool any = false;
  // By index: a pump may add or remove pumps (a connection that ends).
  for (std::size_t i = 0; i < pumps_.size(); ++i) any = pumps_[i]->pump(now) || any;
  return any;
}

pc::Time WallClockwork::poll(pc::Activity activity, pc::Time next_event) {
  pc::Time t = next_now();
  if (activity.own) last_activity_ = t;
  // Input makes `next_event` stale: the machine looks at its devices again.
  const bool input = t - last_pump_ >= options_.pump_interval && pump_all(t);
  if (input) last_activity_ = t;
  const bool idle = t - last_activity_ >= options_.idle_after && next_event > t;
  const bool waiting = activity.waiting && !input && next_event > t;
  // A wait's sleeps are short and many (one a byte during a call): they
  // draw at the draw interval only.
  if (draw_ && (idle || t - last_draw_ >= options_.draw_interval)) {
    last_draw_ = t;
    draw_();
  }
  if (idle || waiting) {
    // A sleep of our own may let machine time jump: it ends no later than
    // the next due event, so nothing can fall due unseen inside it.
    // One that runs out reaches `until` (its time-out came sleep_lead early).
    const pc::Time until = std::min(t + options_.sleep_spell, next_event);
    const bool woken = sleep_until(until);
    t = woken ? std::max(next_now(), std::min(read_clock(), until)) : std::max(next_now(), until);
    if ((woken || t - last_pump_ >= options_.pump_interval) && pump_all(t)) last_activity_ = t;
  }
  ++polls_;
  now_ = t;
  return t;
}

bool WallClockwork::sleep_until(pc::Time until) {
  const pc::Time wait = until - wall() - options_.sleep_lead;
  if (wait <= 0) return false;
  if (!precise_timer_) {
    // No timer slack (50 us by default, a fifth of a character at 38400
    // baud). Per thread: the poll points' thread is the program's.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    precise_timer_ = true;
  }
  ++sleeps_;
  std::vector<pollfd> fds;
  for (Pump* p : pumps_)
    for (int fd : p->fds()) fds.push_back(pollfd{fd, POLLIN, 0});
  const timespec timeout{static_cast<time_t>(wait / pc::kSecond), static_cast<long>(wait % pc::kSecond)};
  // Input, a signal (EINTR: a termination request, a resize) or the time-out
  // all end the sleep; all but the time-out are for the pumps to see.
  return ::ppoll(fds.data(), fds.size(), &timeout, nullptr) != 0;
}

}  // namespace host
