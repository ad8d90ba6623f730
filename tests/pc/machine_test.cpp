#include "pc/machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/calendar.h"
#include "sim/world.h"

namespace pc {
namespace {

TEST(Pic, PriorityMaskAndEoi) {
  Pic pic;
  pic.write(kPicMaskPort, 0x00);
  pic.set_input(4, 1, true);
  pic.set_input(3, 1, true);
  ASSERT_EQ(pic.pending(), 3);
  pic.acknowledge(3);
  EXPECT_EQ(pic.pending(), std::nullopt);  // IRQ 4 waits behind 3 in service
  pic.set_input(0, 1, true);
  ASSERT_EQ(pic.pending(), 0);  // higher priority may nest
  pic.acknowledge(0);
  pic.write(kPicCommandPort, kPicEoi);  // ends 0, the highest in service
  EXPECT_EQ(pic.pending(), std::nullopt);
  pic.write(kPicCommandPort, kPicEoi);  // ends 3
  EXPECT_EQ(pic.pending(), 4);
  pic.write(kPicMaskPort, 0x10);
  EXPECT_EQ(pic.pending(), std::nullopt);
}

TEST(Pic, EdgeTriggeredSharedLine) {
  Pic pic;
  pic.write(kPicMaskPort, 0x00);
  pic.set_input(4, 1, true);
  pic.acknowledge(4);
  pic.write(kPicCommandPort, kPicEoi);
  pic.set_input(4, 2, true);  // line already high: no new edge
  EXPECT_EQ(pic.pending(), std::nullopt);
  pic.set_input(4, 1, false);
  pic.set_input(4, 2, false);
  pic.set_input(4, 2, true);
  EXPECT_EQ(pic.pending(), 4);
}

struct Counter {
  int calls = 0;
  bool interrupts_on_entry = true;
  Machine* machine = nullptr;
  void hit() {
    ++calls;
    interrupts_on_entry = machine->interrupts_enabled();
  }
};

class MachineTest : public ::testing::Test {
 protected:
  sim::World world{CivilDate{2026, 12, 20}, CivilTime{23, 59, 59, 0}};
  Machine& m = world.add_machine();
};

TEST_F(MachineTest, UnmappedPortsAndEmptyVectors) {
  world.run_program(m, [](Machine& mc) {
    EXPECT_EQ(mc.inb(0x3F8), 0xFF);
    mc.outb(0x3F8, 0x55);  // ignored
    EXPECT_EQ(mc.inb(0x3F8), 0xFF);
    EXPECT_TRUE(mc.getvect(0x0C).empty());
    mc.call_interrupt(mc.getvect(0x0C));  // does nothing
    EXPECT_TRUE(mc.interrupts_enabled());
  });
}

TEST_F(MachineTest, UserTickVectorRunsEveryTickAndTicksRollOverAtMidnight) {
  Counter counter;
  counter.machine = &m;
  std::vector<std::uint16_t> seen;
  world.run_program(m, [&](Machine& mc) {
    mc.setvect(kVectorUserTick, InterruptHandler::of<&Counter::hit>(&counter));
    const std::uint16_t before = mc.ticks();
    EXPECT_EQ(before, static_cast<std::uint16_t>(1573040 - 19));  // 23:59:59.00 is 1 s before midnight
    mc.wait_for(2 * kSecond);
    EXPECT_LT(mc.ticks(), 20);  // rolled over to a new day
    EXPECT_EQ(mc.today(), day_number({2026, 12, 21}));
  });
  EXPECT_GE(counter.calls, 36);
  EXPECT_LE(counter.calls, 37);
  EXPECT_FALSE(counter.interrupts_on_entry);
}

TEST_F(MachineTest, NoDeliveryWhileDisabledAndOneDeliveryPerRequest) {
  Counter counter;
  counter.machine = &m;
  world.run_program(m, [&](Machine& mc) {
    mc.setvect(kIrqVectorBase + 5, InterruptHandler::of<&Counter::hit>(&counter));
    mc.outb(kPicMaskPort, static_cast<std::uint8_t>(mc.inb(kPicMaskPort) & ~0x20));
    mc.disable();
    mc.set_irq(5, 1, true);
    mc.poll();
    EXPECT_EQ(counter.calls, 0);
    mc.enable();
    EXPECT_EQ(counter.calls, 1);
    mc.poll();
    // No EOI from the handler: IRQ 5 stays in service and nothing more comes.
    mc.set_irq(5, 1, false);
    mc.set_irq(5, 1, true);
    mc.poll();
    EXPECT_EQ(counter.calls, 1);
    mc.outb(kPicCommandPort, kPicEoi);
    mc.poll();
    EXPECT_EQ(counter.calls, 2);
  });
}

TEST_F(MachineTest, ToneLastsItsDurationAndIsLogged) {
  world.run_program(m, [](Machine& mc) {
    const Time start = mc.poll();
    mc.sound(150, 16);
    EXPECT_GE(mc.now() - start, 16 * kHundredth);
    EXPECT_LT(mc.now() - start, 17 * kHundredth);
  });
  ASSERT_EQ(m.speaker().log().size(), 1u);
  EXPECT_EQ(m.speaker().log()[0].hz, 150);
  EXPECT_EQ(m.speaker().log()[0].hundredths, 16);
}

TEST_F(MachineTest, ScheduledKeysArriveInTheBuffer) {
  const Time t0 = world.now();
  m.schedule(t0 + kSecond, [&] { m.keyboard().push(key::Enter); });
  m.schedule(t0 + kSecond, [&] { m.keyboard().push(key::F1); });
  world.run_program(m, [&](Machine& mc) {
    while (mc.keys_waiting() < 2) {
    }
    EXPECT_GE(mc.now(), t0 + kSecond);
    EXPECT_EQ(mc.read_key(), key::Enter);
    EXPECT_EQ(mc.read_key(), key::F1);
    EXPECT_EQ(mc.read_key(), std::nullopt);
  });
}

// A clockwork that moves on a millisecond a poll point and keeps what the
// poll points were told once it records.
class RecordingClock final : public Clockwork {
 public:
  Time poll(Activity activity, Time) override {
    if (recording) {
      any = any || activity.any;
      own = own || activity.own;
    }
    return now_ += kMillisecond;
  }
  Time now() const override { return now_; }
  bool recording = false, any = false, own = false;

 private:
  Time now_ = kDay;
};

struct PortWriter {
  Machine* machine = nullptr;
  void write() { machine->outb(0x300, 0); }
};

// The host's idle policy sleeps while a machine reports nothing of its own:
// the timer ticks and their interrupts are activity, but only what the
// program does is its own, also when it lets a tick's interrupt in a poll
// point after the one that reached the tick (its interrupts were off there,
// as while a wait reads the tick count).
TEST(MachineActivity, OnlyWhatTheProgramDoesIsItsOwn) {
  struct Case {
    const char* what;
    void (*setup)(Machine&, PortWriter&);
    void (*step)(Machine&);
    bool own;
  };
  const Case cases[] = {
      {"reading the ticks with interrupts off", [](Machine&, PortWriter&) {},
       [](Machine& mc) {
         mc.disable();
         mc.ticks();
         mc.enable();
       },
       false},
      {"reading the clock", [](Machine&, PortWriter&) {}, [](Machine& mc) { mc.clock(); }, false},
      {"writing a port", [](Machine&, PortWriter&) {}, [](Machine& mc) { mc.outb(0x300, 0); }, true},
      {"a tick handler that writes a port",
       [](Machine& mc, PortWriter& w) { mc.setvect(kVectorUserTick, InterruptHandler::of<&PortWriter::write>(&w)); },
       [](Machine& mc) {
         mc.disable();
         mc.ticks();
         mc.enable();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingClock clock;
    Machine mc;
    mc.set_clockwork(&clock);
    PortWriter writer{&mc};
    c.setup(mc, writer);
    mc.poll();
    mc.poll();
    clock.recording = true;
    const Time end = mc.now() + 200 * kMillisecond;  // three ticks and more
    while (mc.now() < end) c.step(mc);
    EXPECT_TRUE(clock.any);
    EXPECT_EQ(clock.own, c.own);
  }
}

struct Nothing {
  void run() {}
};

// A clockwork that records whether each poll point was told the program waits.
class WaitingClock final : public Clockwork {
 public:
  Time poll(Activity activity, Time) override {
    waiting.push_back(activity.waiting);
    return now_ += kMicrosecond;
  }
  Time now() const override { return now_; }
  std::vector<bool> waiting;

 private:
  Time now_ = kDay;
};

// A released time slice reaches the clockwork at the next poll point only,
// and not while an interrupt waits there for the program to take it.
TEST(MachineActivity, AReleasedTimeSliceIsWaitingUntilAnInterruptWaits) {
  struct Case {
    const char* what;
    bool request_pending;
    bool interrupts_on;
    bool waiting;
  };
  const Case cases[] = {
      {"nothing pending", false, true, true},
      {"a request pending, interrupts on", true, true, false},
      {"a request pending, interrupts off", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingClock clock;
    Machine mc;
    mc.set_clockwork(&clock);
    Nothing handler;
    mc.setvect(kIrqVectorBase + 3, InterruptHandler::of<&Nothing::run>(&handler));
    mc.outb(kPicMaskPort, 0xB0);  // IRQ 3 unmasked
    if (!c.interrupts_on) mc.disable();
    if (c.request_pending) mc.set_irq(3, 1, true);
    clock.waiting.clear();
    mc.release_time_slice();
    mc.poll();
    mc.poll();
    EXPECT_EQ(clock.waiting, (std::vector<bool>{c.waiting, false}));
  }
}

// A paced clockwork whose owner stops the clock at each horizon and sets the
// next one a thousand nanoseconds on.
class Paced final : public PacedClockwork {
 public:
  Paced() : PacedClockwork(0, {.poll_cost = 2, .idle_poll_cost = 50, .idle_after = 3}) { set_horizon(1000); }
  int handed_over = 0;

 private:
  Time reach_horizon(Time) override {
    ++handed_over;
    const Time reached = horizon();
    set_horizon(reached + 1000);
    return reached;
  }
};

// Busy poll points cost the busy price; after `idle_after` idle ones in a
// row the idle price, but never past the next event (and never less than the
// busy price); at the horizon the owner has the clock and says the time.
TEST(PacedClockwork, PricesPollPointsAndHandsOverAtTheHorizon) {
  Paced clock;
  const Activity busy{.any = true}, idle{};
  EXPECT_EQ(clock.price(busy, kNever), 2);
  EXPECT_EQ(clock.price(idle, kNever), 4);
  EXPECT_EQ(clock.price(idle, kNever), 6);
  EXPECT_EQ(clock.price(idle, kNever), 8);
  EXPECT_EQ(clock.price(idle, kNever), 58);
  EXPECT_EQ(clock.price(idle, 80), 80);  // lands on the next event
  EXPECT_EQ(clock.price(idle, 81), 82);
  EXPECT_EQ(clock.price(busy, kNever), 84);  // counts the idle ones anew
  EXPECT_EQ(clock.price(idle, kNever), 86);
  Time t = 0;
  while ((t = clock.price(idle, kNever)) < 1000) EXPECT_EQ(clock.handed_over, 0);
  EXPECT_EQ(t, 1000);
  EXPECT_EQ(clock.handed_over, 1);
  EXPECT_EQ(clock.now(), 1000);
}

TEST(KeyboardBuffer, HoldsSixteenKeys) {
  KeyboardBuffer kb;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(kb.push(static_cast<KeyCode>('a' + i)));
  EXPECT_FALSE(kb.push('z'));
  EXPECT_EQ(kb.peek(15), KeyCode('p'));
  EXPECT_EQ(kb.pop(), KeyCode('a'));
  EXPECT_TRUE(kb.push('z'));
  EXPECT_EQ(kb.size(), 16u);
}

}  // namespace
}  // namespace pc
