#include "host/wall_clockwork.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pc/calendar.h"
#include "pc/machine.h"

namespace {

constexpr pc::Time kStart = 40000 * pc::kDay + 12 * 3600 * pc::kSecond;

class CountingPump final : public host::Pump {
 public:
  std::vector<int> fds() const override { return {}; }
  bool pump(pc::Time now) override {
    ++calls;
    EXPECT_GE(now, last);
    last = now;
    return false;
  }
  int calls = 0;
  pc::Time last = 0;
};

// Polls the machine until `done` or (a safety net, never expected) a
// minute of wall time.
template <typename Done>
void poll_until(pc::Machine& m, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < give_up) m.poll();
  ASSERT_TRUE(done());
}

TEST(WallClockwork, TimeStartsWhereToldAndNeverGoesBack) {
  host::WallClockwork clock(kStart, {.idle_after = pc::kDay});  // no sleeps: many polls, quickly
  pc::Machine m;
  m.set_clockwork(&clock);
  pc::Time last = m.poll();
  EXPECT_GE(last, kStart);
  for (int i = 0; i < 100000; ++i) {
    const pc::Time t = m.poll();
    ASSERT_GE(t, last);
    last = t;
  }
}

// A process the host did not run for a while (here: 5 ms asleep behind the
// clockwork's back) sees at most max_step pass between two poll points, then
// catches up with the wall clock.
TEST(WallClockwork, AStalledProcessSeesNoJumpBetweenTwoPollPoints) {
  host::WallClockwork clock(kStart, {.idle_after = pc::kDay});
  pc::Machine m;
  m.set_clockwork(&clock);
  const pc::Time before = m.poll();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pc::Time after = m.poll();
  EXPECT_GT(after, before);
  EXPECT_LE(after - before, host::WallClockworkOptions{}.max_step);
  poll_until(m, [&] { return m.now() - before >= 5 * pc::kMillisecond; });
}

TEST(WallClockwork, StartsAtTheLocalDateAndTime) {
  const pc::Time before = host::local_machine_time();
  host::WallClockwork clock;
  EXPECT_GE(clock.now(), before);
  EXPECT_GE(pc::day_number_at(clock.now()), pc::day_number(pc::CivilDate{2020, 1, 1}));
}

TEST(WallClockwork, PumpsAndDrawsAtPollPoints) {
  host::WallClockwork clock(kStart, {});
  CountingPump pump;
  int draws = 0;
  clock.add_pump(&pump);
  clock.set_draw([&] { ++draws; });
  pc::Machine m;
  m.set_clockwork(&clock);
  poll_until(m, [&] { return pump.calls >= 3 && draws >= 2; });
  EXPECT_GE(pump.last, kStart);
  clock.remove_pump(&pump);
  const int calls = pump.calls;
  m.wait_for(5 * pc::kMillisecond);
  EXPECT_EQ(pump.calls, calls);
}

TEST(WallClockwork, IdleMachineSleepsAndStillTakesInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  class PipePump final : public host::Pump {
   public:
    explicit PipePump(int fd) : fd_(fd) {}
    std::vector<int> fds() const override { return {fd_}; }
    bool pump(pc::Time) override {
      char c;
      // Only called while something may be there; the pipe is never empty
      // for long in this test.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return false;
      got += static_cast<int>(::read(fd_, &c, 1));
      return true;
    }
    int got = 0;

   private:
    int fd_;
  } pump(fds[0]);
  host::WallClockwork clock(kStart, {});
  clock.add_pump(&pump);
  pc::Machine m;
  m.set_clockwork(&clock);
  poll_until(m, [&] { return clock.sleeps() > 0; });
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  poll_until(m, [&] { return pump.got == 1; });
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
