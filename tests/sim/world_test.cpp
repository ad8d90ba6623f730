#include "sim/world.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
