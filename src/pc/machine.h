#pragma once
// One PC: the I/O space, the 8259, the vector table, the BIOS timer, video
// memory, the keyboard buffer, the speaker and the clock, and the devices
// behind the seam. A Machine runs one program on one thread; only halt() and
// request_termination() may be called from elsewhere.
//
// Poll points. Every bus access, clock or tick read and keyboard look is a
// poll point: the clockwork lets time pass (virtual or wall), due devices are
// brought up to now, and pending interrupts are delivered if the interrupt
// flag is set. Nothing runs concurrently with the program: interrupt-time code
// runs between two of its bus accesses. A handler runs with interrupts
// disabled; it is interrupted only if it enables them itself, and then only by
// a request of higher priority than those in service (as on the 8259).
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/clockwork.h"
#include "pc/device.h"
#include "pc/directory.h"
#include "pc/keyboard.h"
#include "pc/peripherals.h"
#include "pc/pic.h"
#include "pc/power.h"
#include "pc/speaker.h"
#include "pc/time.h"
#include "pc/video_memory.h"

namespace pc {

class Machine final : public Bus, public Keyboard, public Clock, public Sound {
 public:
  explicit Machine(Directory directory = {});
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void set_clockwork(Clockwork* clockwork);

  // --- Bus -------------------------------------------------------------
  std::uint8_t inb(std::uint16_t port) override;
  void outb(std::uint16_t port, std::uint8_t value) override;
  void disable() override;
  void enable() override;
  InterruptHandler getvect(std::uint8_t vector) override;
  void setvect(std::uint8_t vector, InterruptHandler handler) override;
  void call_interrupt(InterruptHandler handler) override;
  std::uint16_t ticks() override;
  void release_time_slice() override { activity_.waiting = true; }  // the Bus's and the Keyboard's
  bool interrupts_enabled() const { return interrupt_flag_; }

  // --- Time --------------------------------------------------------------
  // A poll point that does nothing else; returns the machine time. Inline
  // into every bus access, with a paced clockwork's price inline too: in a
  // busy simulated world they are tens of millions a second, and on most of
  // them nothing is asked, due or waiting to interrupt, so that they only
  // let time pass (until quiet_until_).
  [[gnu::always_inline]] Time poll() {
    if (!paced_ || requests_.load(std::memory_order_relaxed) != 0) [[unlikely]]
      return poll_in_full();
    if (activity_.waiting) [[unlikely]]
      keep_waiting_unless_interrupted();
    const Time t = paced_->next(activity_, next_event_);
    activity_ = {};
    if (t >= quiet_until_) [[unlikely]]
      return finish_poll(paced_->take(t));
    paced_->take_before_horizon(t);
    return now_ = t;
  }
  // Machine time as of the last poll point (not itself a poll point).
  Time now() const { return now_; }
  // The clock service: day number and time of day (hundredths since
  // midnight plus 1). Each is a poll point.
  std::int32_t today() override;
  std::int32_t clock() override;
  // Busy-waits through poll points until `duration` has passed.
  void wait_for(Time duration) override;
  // Runs `action` on the machine's thread at the first poll point at or after
  // `at` (actions due at the same time run in the order they were given).
  void schedule(Time at, std::function<void()> action);

  // --- Keyboard (each look is a poll point) -------------------------------
  std::optional<KeyCode> peek_key(std::size_t index = 0) override;
  std::optional<KeyCode> read_key() override;
  std::size_t keys_waiting() override;
  // Where host input and scripted keys go in; not a poll point.
  KeyboardBuffer& keyboard() { return keyboard_; }

  // --- Screen and speaker ------------------------------------------------
  VideoMemory& video() { return video_; }
  const VideoMemory& video() const { return video_; }
  Speaker& speaker() { return speaker_; }
  // Plays a tone and lasts its duration in machine time.
  void sound(int hz, int hundredths) override;

  // What the run-time services use of this machine (everything but the bus).
  Peripherals peripherals() { return {video_, *this, *this, *this, directory_, seed_}; }
  // The seed handed to the program with the peripherals (0 until set).
  void set_seed(std::uint64_t seed) { seed_ = seed; }

  // --- Devices -----------------------------------------------------------
  // Non-owning; a device must outlive its registration.
  void add_device(Device* device);
  void remove_device(Device* device);
  void map_io(std::uint16_t base, std::uint16_t count, IoDevice* device);
  void unmap_io(IoDevice* device);
  // A request line from one source (a bit of the caller's choosing).
  void set_irq(int irq, std::uint32_t source_bit, bool high);
  const Pic& pic() const { return pic_; }
  // Something outside the program changed a device (host input, a line at a
  // barrier): look at the devices again at the next poll point.
  void reschedule();
  // A device's next event moved other than in its advance() (a register
  // write, a call over a serial cable): the machine asks its devices for
  // their next events again at the next poll point, or at the end of the
  // one under way. Only then and after it advanced them does it ask, so a
  // bus access that changes no device's plans costs no asking.
  void next_event_moved() { requests_.fetch_or(kNextEventMoved, std::memory_order_relaxed); }
  // The program's own doing or outside input, as opposed to what due events
  // set off by themselves (see Activity).
  void note_activity() { activity_ = {.any = true, .own = true}; }

  // For a clockwork's owner, as the machine parks at its horizon on its way
  // to `until`: true when nothing it knows of could make it do anything
  // before then (no device's next event before then, no interrupt
  // requested, no halt or termination asked). What comes to it later from
  // outside reaches it through reschedule (see set_reschedule_mark).
  bool undisturbed_until(Time until) const {
    return requests_.load(std::memory_order_relaxed) == 0 && next_event_ >= until && !pic_.requesting();
  }
  // For a clockwork's owner that keeps, for each parked machine, the time it
  // is undisturbed until: the machine sets `*mark` to 0 whenever it is told
  // to look at its devices again (reschedule), so that the owner knows
  // without looking at the machine. Set on and read from the thread that
  // runs the machine, or while it is parked.
  void set_reschedule_mark(Time* mark) { reschedule_mark_ = mark; }

  // --- The station's directory ---------------------------------------------
  const Directory& directory() const { return directory_; }

  // --- Power (any thread; request_termination is async-signal-safe) --------
  void halt() { requests_.fetch_or(kHalt, std::memory_order_relaxed); }
  bool halted() const { return (requests_.load(std::memory_order_relaxed) & kHalt) != 0; }
  void request_termination() { requests_.fetch_or(kTerminate, std::memory_order_relaxed); }

 private:
  struct IoMapping {
    std::uint16_t base;
    std::uint16_t count;
    IoDevice* device;
  };

  // Looked at on entry to every poll point and at the end of one that does
  // more than let time pass; one flag word, so that the common case
  // (nothing asked) is one load.
  void check_requests() {
    if (requests_.load(std::memory_order_relaxed) != 0) [[unlikely]]
      requested();
  }
  void requested();
  // The poll point in full, and what follows the clockwork's part of it.
  Time poll_in_full();
  Time finish_poll(Time now);
  // A program waiting with an interrupt it will take at this poll point has
  // something to do: the interrupt is taken now, not at the next due event.
  void keep_waiting_unless_interrupted() {
    if (interrupt_flag_ && pic_.requesting() && pic_.pending()) activity_.waiting = false;
  }
  // Lowers quiet_until_ where an interrupt may now be taken.
  void interrupt_may_wait() {
    if (interrupt_flag_ && pic_.requesting()) quiet_until_ = kQuietNever;
  }
  void update_quiet_until();
  void set_tick(std::int64_t absolute);
  void run_due();
  void refresh_next_event();
  void forget_moved();
  void deliver_interrupts();
  void bios_timer();
  IoMapping* find_io(std::uint16_t port);

  class StandingClock;

  Directory directory_;
  std::uint64_t seed_ = 0;
  std::unique_ptr<Clockwork> standing_clock_;
  Clockwork* clockwork_ = nullptr;
  PacedClockwork* paced_ = nullptr;  // clockwork_, where it is one
  Time now_ = 0;
  Time next_event_ = 0;
  // Before this a poll point of a paced clockwork only lets time pass: not
  // after the next event nor the clockwork's horizon, and kQuietNever while
  // an interrupt may be taken. Whatever may change that lowers it; a poll
  // point that does more sets it anew.
  static constexpr Time kQuietNever = std::numeric_limits<Time>::min();
  Time quiet_until_ = kQuietNever;
  Activity activity_{.any = true, .own = true};
  bool interrupt_flag_ = true;
  // The tick of the last poll point: its absolute index (day * ticks a day
  // + tick of day), the BIOS count of the day's ticks (low 16 bits) and
  // when the next begins. Current after every poll point, as the next event
  // is never after the next tick's start.
  std::int64_t last_tick_ = -1;
  std::uint16_t tick_count_ = 0;
  Time next_tick_ = 0;  // when the tick after it begins
  Time* reschedule_mark_ = nullptr;

  Pic pic_;
  InterruptHandler vectors_[256];
  VideoMemory video_;
  KeyboardBuffer keyboard_;
  Speaker speaker_;
  std::vector<Device*> devices_;
  std::vector<IoMapping> io_;
  std::multimap<Time, std::function<void()>> scheduled_;

  // What a poll point is to act on, asked and not yet acted on: the power
  // (any thread) and the devices' next events (the machine's thread).
  static constexpr std::uint8_t kHalt = 1, kTerminate = 2, kNextEventMoved = 4;
  std::atomic<std::uint8_t> requests_{0};
};

}  // namespace pc
