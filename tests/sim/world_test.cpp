#include "sim/world.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/pipe_device.h"

namespace {

using pc::kMillisecond;
using pc::kSecond;
using test_support::PipeDevice;

// Two machines play catch: each byte received is answered with the next one,
// and every event is written into a trace with its machine time.
std::string play_catch() {
  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{10, 0, 0, 0});
  pc::Machine& a = world.add_machine();
  pc::Machine& b = world.add_machine();
  PipeDevice pa(a), pb(b);
  PipeDevice::connect(world, pa, pb);
  std::string trace;
  auto player = [&trace](char name, bool serves) {
    return [&trace, name, serves](pc::Machine& m) {
      if (serves) m.outb(PipeDevice::kPort, 1);
      for (int i = 0; i < 20; ++i) {
        while (m.inb(PipeDevice::kPort + 1) == 0) {
        }
        const std::uint8_t v = m.inb(PipeDevice::kPort);
        trace += std::string(1, name) + std::to_string(v) + "@" + std::to_string(m.now()) + " ";
        m.wait_for(3 * kMillisecond + v * pc::kMicrosecond);
        m.outb(PipeDevice::kPort, static_cast<std::uint8_t>(v + 1));
      }
    };
  };
  world.start(a, player('a', true));
  world.start(b, player('b', false));
  EXPECT_TRUE(world.run_until_done(10 * kSecond));
  return trace;
}

TEST(World, SameInputsGiveTheSameRunBitForBit) {
  const std::string first = play_catch();
  EXPECT_NE(first.find("b1@"), std::string::npos);
  EXPECT_NE(first.find("a40@"), std::string::npos);
  EXPECT_EQ(first, play_catch());
}

TEST(World, StartsAtTheGivenCalendarMoment) {
  sim::World world(pc::CivilDate{1999, 12, 31}, pc::CivilTime{23, 59, 0, 0});
  pc::Machine& m = world.add_machine();
  world.run_program(m, [](pc::Machine& mc) {
    EXPECT_EQ(mc.today(), pc::day_number({1999, 12, 31}));
    EXPECT_EQ(mc.clock() / 100, (23 * 3600 + 59 * 60));
    mc.wait_for(61 * kSecond);
    EXPECT_EQ(mc.today(), pc::day_number({2000, 1, 1}));
  });
}

TEST(World, ProgramsThatNeverEndAreHaltedWithTheWorld) {
  bool unwound = false;
  {
    sim::World world(pc::CivilDate{2026, 1, 1}, pc::CivilTime{});
    pc::Machine& m = world.add_machine();
    struct Guard {
      bool& flag;
      ~Guard() { flag = true; }
    };
    world.start(m, [&](pc::Machine& mc) {
      Guard g{unwound};
      for (;;) mc.poll();
    });
    EXPECT_FALSE(world.run_until_done(1 * kSecond));
  }
  EXPECT_TRUE(unwound);
}

TEST(World, ProgramExceptionsReachTheTest) {
  sim::World world(pc::CivilDate{2026, 1, 1}, pc::CivilTime{});
  pc::Machine& m = world.add_machine();
  EXPECT_THROW(world.run_program(m, [](pc::Machine&) { throw std::runtime_error("boom"); }), std::runtime_error);
}

// Six machines in three pairs playing catch on `threads` threads, a thread
// for every `per_thread` machines at most: each
// machine's own trace, and the threads each ran and unwound on.
struct Catch {
  std::vector<std::string> traces = std::vector<std::string>(6);
  std::vector<std::set<std::thread::id>> ran_on = std::vector<std::set<std::thread::id>>(6);
  std::vector<std::thread::id> unwound_on = std::vector<std::thread::id>(6);
};

Catch play_catch_on(int threads, std::size_t per_thread = 1) {
  Catch c;
  {
    sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{10, 0, 0, 0},
                     {.threads = threads, .machines_per_thread = per_thread});
    std::vector<pc::Machine*> machines;
    std::vector<std::unique_ptr<PipeDevice>> pipes;
    for (int i = 0; i < 6; ++i) {
      machines.push_back(&world.add_machine());
      pipes.push_back(std::make_unique<PipeDevice>(*machines.back()));
    }
    for (int i = 0; i < 6; i += 2) PipeDevice::connect(world, *pipes[i], *pipes[i + 1]);
    for (int i = 0; i < 6; ++i)
      world.start(*machines[i], [&c, i](pc::Machine& m) {
        struct Guard {
          std::thread::id& on;
          ~Guard() { on = std::this_thread::get_id(); }
        } guard{c.unwound_on[i]};
        if (i % 2 == 0) m.outb(PipeDevice::kPort, 1);
        for (;;) {  // until the world ends
          while (m.inb(PipeDevice::kPort + 1) == 0) c.ran_on[i].insert(std::this_thread::get_id());
          const std::uint8_t v = m.inb(PipeDevice::kPort);
          c.traces[i] += std::to_string(v) + "@" + std::to_string(m.now()) + " ";
          m.wait_for((1 + i) * kMillisecond + v * pc::kMicrosecond);
          m.outb(PipeDevice::kPort, static_cast<std::uint8_t>(v + 1));
        }
      });
    world.run_for(2 * kSecond);
  }
  return c;
}

TEST(World, RunsTheSameOnAnyNumberOfThreadsEachProgramOnOne) {
  const Catch one = play_catch_on(1), four = play_catch_on(4);
  EXPECT_EQ(four.traces, one.traces);
  EXPECT_NE(one.traces[5].find("@"), std::string::npos);
  std::set<std::thread::id> used;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(four.ran_on[i].size(), 1u) << "machine " << i;
    EXPECT_EQ(four.unwound_on[i], *four.ran_on[i].begin()) << "machine " << i;
    used.insert(*four.ran_on[i].begin());
  }
  EXPECT_EQ(used.size(), 4u);
  // Fewer machines than make one thread's worth: all on the world's thread.
  const Catch few = play_catch_on(4, 7);
  EXPECT_EQ(few.traces, one.traces);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(few.ran_on[i], std::set{std::this_thread::get_id()}) << "machine " << i;
}

// Machines that wait for their next due event (a time slice released before
// each look) sleep through the quanta before it: each sees its event at its
// very moment, and a world of them has a barrier about every BIOS tick
// instead of every 10 ms quantum, on any number of threads.
TEST(World, WaitingMachinesWakeAtTheirEventsAndTheQuietWorldTakesLongQuanta) {
  for (const int threads : {1, 3}) {
    sim::World world(pc::CivilDate{2026, 12, 21}, pc::CivilTime{10, 0, 0, 0},
                     {.threads = threads, .machines_per_thread = 1});
    int barriers = 0;
    world.on_barrier([&barriers](pc::Time) { ++barriers; });
    const pc::Time start = world.now();
    std::vector<pc::Time> seen(3);
    for (int i = 0; i < 3; ++i) {
      pc::Machine& m = world.add_machine();
      world.start(m, [&seen, i, start](pc::Machine& mc) {
        bool due = false;
        mc.schedule(start + (i + 1) * 2345 * kMillisecond + 17, [&due] { due = true; });
        while (!due) {
          mc.release_time_slice();
          mc.poll();
        }
        seen[i] = mc.now();
      });
    }
    ASSERT_TRUE(world.run_until_done(10 * kSecond)) << threads << " threads";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i] - start, (i + 1) * 2345 * kMillisecond + 17) << "machine " << i;
    // 7 s: some 128 ticks; 700 quanta of 10 ms.
    EXPECT_LT(barriers, 200) << threads << " threads";
  }
}

// A world with nothing in it has nothing due: its time still runs on.
TEST(World, AnEmptyWorldRunsItsTime) {
  sim::World world(pc::CivilDate{2026, 12, 21}, pc::CivilTime{});
  const pc::Time start = world.now();
  world.run_for(kSecond);
  EXPECT_EQ(world.now(), start + kSecond);
}

TEST(World, ProgramExceptionsOnOtherThreadsReachTheTest) {
  sim::World world(pc::CivilDate{2026, 1, 1}, pc::CivilTime{}, {.threads = 3, .machines_per_thread = 1});
  for (int i = 0; i < 2; ++i) world.add_machine();
  pc::Machine& last = world.add_machine();  // on the crew's second thread
  world.start(last, [](pc::Machine& m) {
    m.wait_for(50 * kMillisecond);
    throw std::runtime_error("boom");
  });
  EXPECT_THROW(world.run_for(kSecond), std::runtime_error);
}

}  // namespace
