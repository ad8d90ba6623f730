/*
 * Runs the machine's poll points in full, and the bus, clock, keyboard and sound calls built on
 * them. As a rule such a call polls first, so that due work and interrupts come before it touches
 * the machine's state. The clockwork gives the new time; once it reaches next_event_, ticks,
 * scheduled actions and devices are brought up to it and the next event is worked out afresh.
 * Whatever brings work forward must lower next_event_ or quiet_until_ or set a request bit, or the
 * inline poll passes it by.
 */
#include "pc/machine.h"

#include <algorithm>
#include <exception>

#include "pc/calendar.h"

namespace pc {

namespace {
std::int64_t absolute_tick(Time t) { return (t / kDay) * kTicksPerDay + ticks_of_day(t % kDay); }

// The inverse, again by whole days, so that each day's ticks start anew at midnight: n =
// kTicksPerDay + 2 gives kDay plus the start of tick 2.
Time absolute_tick_start(std::int64_t n) {
  return (n / kTicksPerDay) * kDay + tick_start(n % kTicksPerDay);
}

}  // namespace

// A clockwork for a machine nobody has given one: a microsecond a poll, so
// busy loops still end.
class Machine::StandingClock final : public Clockwork {
 public:
  Time poll(Activity, Time) override { return now_ += kMicrosecond; }
  Time now() const override { return now_; }

 private:
  Time now_ = 0;
};

Machine::Machine(Directory directory) : directory_(std::move(directory)) {
  vectors_[kVectorTimer] = InterruptHandler::of<&Machine::bios_timer>(this);
  standing_clock_ = std::make_unique<StandingClock>();
  clockwork_ = standing_clock_.get();
}

Machine::~Machine() = default;

// The clockwork is not owned and must not be null. Machine time jumps to its time, and the tick is
// set without raising IRQ 0 for those skipped. paced_ is set before the refresh, which asks its
// horizon.
void Machine::set_clockwork(Clockwork* clockwork) {
  clockwork_ = clockwork;
  paced_ = clockwork_->paced();
  now_ = clockwork_->now();
  set_tick(absolute_tick(now_));
  refresh_next_event();
}

// Something asked at a poll point: the devices' next events are asked
// again; a halt or a termination is acted on unless an exception is in
// flight (the thread-local count is looked at only now, as it is dearer).
void Machine::requested() {
  if (requests_.load(std::memory_order_relaxed) & kNextEventMoved) refresh_next_event();
  if ((requests_.load(std::memory_order_relaxed) & (kHalt | kTerminate)) == 0) return;
  if (std::uncaught_exceptions() > 0) return;  // never throw while unwinding
  // A halt stays set and throws again at later poll points; a termination is cleared before it is
  // thrown. With both asked, the halt wins.
  if (halted()) throw MachineHalted{};
  requests_.fetch_and(static_cast<std::uint8_t>(~kTerminate), std::memory_order_relaxed);
  throw TerminationRequested{};
}

Time Machine::poll_in_full() {
  check_requests();
  if (activity_.waiting) keep_waiting_unless_interrupted();
  now_ = paced_ ? paced_->price(activity_, next_event_) : clockwork_->poll(activity_, next_event_);
  // Cleared once the clockwork has seen it, so that what due work and handlers do below counts
  // towards the next poll point.
  activity_ = {};
  return finish_poll(now_);
}

// Due work comes before interrupts because it may raise them. Handlers poll too, so now_ may be
// past the argument by the return. The last check picks up events moved on the way.
Time Machine::finish_poll(Time now) {
  now_ = now;
  if (now_ >= next_event_) run_due();
  if (interrupt_flag_ && pic_.requesting()) deliver_interrupts();
  update_quiet_until();
  check_requests();
  return now_;
}

void Machine::update_quiet_until() {
  quiet_until_ = std::min(next_event_, paced_ ? paced_->horizon() : kNever);
  interrupt_may_wait();
}

void Machine::set_tick(std::int64_t absolute) {
  last_tick_ = absolute;
  tick_count_ = static_cast<std::uint16_t>((absolute % kTicksPerDay) & 0xFFFF);
  next_tick_ = absolute_tick_start(absolute + 1);
}

void Machine::run_due() {
  const std::int64_t tick = absolute_tick(now_);
  // However many ticks went by, IRQ 0 is raised once while the count jumps: going from tick 10 to
  // 13 gives one interrupt.
  if (tick != last_tick_) {
    set_tick(tick);
    pic_.set_input(0, 1, true);  // the timer's edge latches IRQ 0
    pic_.set_input(0, 1, false);
  }
  while (!scheduled_.empty() && scheduled_.begin()->first <= now_) {
    // Taken out before it runs, so that an action that polls does not meet itself again. One it
    // schedules for now_ or earlier runs in this same loop.
    auto action = std::move(scheduled_.begin()->second);
    scheduled_.erase(scheduled_.begin());
    action();
  }
  for (std::size_t i = 0; i < devices_.size(); ++i) devices_[i]->advance(now_);
  activity_.any = true;
  refresh_next_event();
}

void Machine::forget_moved() {
  if (requests_.load(std::memory_order_relaxed) & kNextEventMoved)
    requests_.fetch_and(static_cast<std::uint8_t>(~kNextEventMoved), std::memory_order_relaxed);
}

void Machine::refresh_next_event() {
  forget_moved();
  Time next = next_tick_;
  if (!scheduled_.empty()) next = std::min(next, scheduled_.begin()->first);
  for (Device* d : devices_) next = std::min(next, d->next_event());
  next_event_ = next;
  update_quiet_until();
}

void Machine::reschedule() {
  forget_moved();  // the next poll point advances every device and asks them all
  next_event_ = now_;
  quiet_until_ = kQuietNever;
  note_activity();
  if (reschedule_mark_) *reschedule_mark_ = 0;
}

void Machine::deliver_interrupts() {
  while (interrupt_flag_) {
    const auto irq = pic_.pending();
    if (!irq) return;
    pic_.acknowledge(*irq);
    activity_.any = true;
    const InterruptHandler handler = vectors_[kIrqVectorBase + *irq];
    if (handler)
      call_interrupt(handler);
    else
      pic_.write(kPicCommandPort, kPicEoi);  // the BIOS's default handler only acknowledges
  }
}

void Machine::bios_timer() {
  // The user's handler runs before the end of interrupt, so IRQ 0 is still in service and a
  // further tick waits even if the handler enables interrupts.
  call_interrupt(vectors_[kVectorUserTick]);
  pic_.write(kPicCommandPort, kPicEoi);
}

Machine::IoMapping* Machine::find_io(std::uint16_t port) {
  // The sum is an int, so a range that ends at FFFFh does not wrap: FFF8h + 8 is 10000h.
  for (auto& m : io_)
    if (port >= m.base && port < m.base + m.count) return &m;
  return nullptr;
}

std::uint8_t Machine::inb(std::uint16_t port) {
  poll();
  if (port == kPicCommandPort || port == kPicMaskPort) return pic_.read(port);
  IoMapping* m = find_io(port);
  if (!m) return 0xFF;
  return m->device->io_read(static_cast<std::uint16_t>(port - m->base));
}

void Machine::outb(std::uint16_t port, std::uint8_t value) {
  poll();
  note_activity();
  if (port == kPicCommandPort || port == kPicMaskPort) {
    pic_.write(port, value);
    interrupt_may_wait();
    return;
  }
  IoMapping* m = find_io(port);
  if (!m) return;
  m->device->io_write(static_cast<std::uint16_t>(port - m->base), value);
}

void Machine::disable() {
  poll();
  interrupt_flag_ = false;
}

void Machine::enable() {
  // Set before the poll, so that a request held back while interrupts were off can be taken before
  // this returns.
  interrupt_flag_ = true;
  interrupt_may_wait();
  poll();
}

InterruptHandler Machine::getvect(std::uint8_t vector) {
  poll();
  return vectors_[vector];
}

void Machine::setvect(std::uint8_t vector, InterruptHandler handler) {
  poll();
  note_activity();
  vectors_[vector] = handler;
}

void Machine::call_interrupt(InterruptHandler handler) {
  if (!handler) return;
  const bool saved = interrupt_flag_;
  interrupt_flag_ = false;
  handler.run();
  interrupt_flag_ = saved;
  interrupt_may_wait();
}

std::uint16_t Machine::ticks() {
  poll();
  return tick_count_;
}

std::int32_t Machine::today() {
  poll();
  return day_number_at(now_);
}

std::int32_t Machine::clock() {
  poll();
  return time_of_day_at(now_);
}

void Machine::wait_for(Time duration) {
  const Time end = poll() + duration;
  while (poll() < end) {
  }
}

void Machine::schedule(Time at, std::function<void()> action) {
  scheduled_.emplace(at, std::move(action));
  next_event_ = std::min(next_event_, at);
  quiet_until_ = std::min(quiet_until_, at);
}

std::optional<KeyCode> Machine::peek_key(std::size_t index) {
  poll();
  return keyboard_.peek(index);
}

std::optional<KeyCode> Machine::read_key() {
  poll();
  auto k = keyboard_.pop();
  if (k) note_activity();
  return k;
}

std::size_t Machine::keys_waiting() {
  poll();
  return keyboard_.size();
}

void Machine::sound(int hz, int hundredths) {
  const Time start = poll();
  speaker_.play(Tone{start, hz, hundredths});
  note_activity();
  const Time end = start + static_cast<Time>(std::max(hundredths, 0)) * kHundredth;
  while (poll() < end) {
  }
}

void Machine::add_device(Device* device) {
  devices_.push_back(device);
  reschedule();
}

void Machine::remove_device(Device* device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  // The remaining devices are asked at once, as next_event_ may still be the removed one's.
  refresh_next_event();
}

void Machine::map_io(std::uint16_t base, std::uint16_t count, IoDevice* device) {
  io_.push_back({base, count, device});
}

void Machine::unmap_io(IoDevice* device) {
  io_.erase(std::remove_if(io_.begin(), io_.end(), [&](const IoMapping& m) { return m.device == device; }),
            io_.end());
}

void Machine::set_irq(int irq, std::uint32_t source_bit, bool high) {
  pic_.set_input(irq, source_bit, high);
  // Not a poll point: the handler runs at a later one, and the flag's state is looked at again
  // there.
  activity_.any = true;
  interrupt_may_wait();
}

}  // namespace pc
