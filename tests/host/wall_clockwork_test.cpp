#include "host/wall_clockwork.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "comm/comm.h"
#include "pc/calendar.h"
#include "pc/com_ports.h"
#include "pc/machine.h"
#include "support/scripted_serial.h"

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

// A wait sleeps to the next due event and its poll point takes machine time
// to the event, though the sleep's time-out came early (for the timer's
// lateness): machine time leads the wall clock by at most sleep_lead.
TEST(WallClockwork, AWaitEndsAtTheDueEventWithinTheLeadOfTheWallClock) {
  using Steady = std::chrono::steady_clock;
  const host::WallClockworkOptions options{.sleep_spell = 50 * pc::kMillisecond};  // the headless host's
  host::WallClockwork clock(kStart, options);
  const Steady::time_point made = Steady::now();
  pc::Machine m;
  m.set_clockwork(&clock);
  // A tick starts at kStart (noon): the next is 55 ms away.
  const pc::Time due = m.poll() + 20 * pc::kMillisecond;
  m.schedule(due, [] {});
  const std::uint64_t sleeps = clock.sleeps();
  m.release_time_slice();
  const pc::Time t = m.poll();
  const pc::Time wall = kStart + std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - made).count();
  EXPECT_EQ(clock.sleeps(), sleeps + 1);
  EXPECT_EQ(t, due);
  EXPECT_LE(t - wall, options.sleep_lead);
}

// During a call a byte comes or goes every character time, and each is the
// program's own doing (the receive handler's EOI, the write to THR), so the
// idle policy never finds the machine idle. COMM's waits for a byte and for
// the transmitter say that they wait: the clockwork sleeps until the byte
// can have come or left, about once a byte, instead of spinning through
// thousands of poll points a byte. What the program gets is the same.
TEST(WallClockwork, AWaitForALineSleepsUntilTheNextByte) {
  constexpr std::uint32_t kBaud = 2400;
  constexpr std::size_t kBytes = 24;  // 0.1 s at 2400 baud
  const std::string data = "the quick brown fox jump";
  ASSERT_EQ(data.size(), kBytes);
  struct Case {
    const char* what;
    bool receive;
  };
  for (const Case c : {Case{"receiving", true}, Case{"sending", false}}) {
    SCOPED_TRACE(c.what);
    host::WallClockwork clock(kStart, {});
    pc::Machine m;
    m.set_clockwork(&clock);
    test_support::ScriptedSerial device{m};
    pc::ComPorts ports{m, {{{true, &device}, {false}, {false}, {false}}}};
    comm::Comm comm{m};
    std::array<char, 256> ring{};
    comm.SETCOMTIME(0, 1);
    comm.SETCOM(static_cast<std::int16_t>(kBaud), 0, 1, 8, 2, 0);
    comm.ARMCOM(0, ring);
    comm.USECOM(0);
    const std::uint64_t sleeps = clock.sleeps(), polls = clock.polls();
    if (c.receive) {
      device.deliver(m.poll() + pc::kMillisecond, test_support::ScriptedSerial::byte_time(kBaud), data);
      std::array<char, kBytes> got{};
      comm.RECVBLOCK(got, kBytes);
      EXPECT_EQ(std::string(got.data(), got.size()), data);
    } else {
      comm.SENDBLOCK(data, kBytes);  // returns as the last byte starts
    }
    // A sleep may be skipped when the host kept the process from running
    // past a byte; most are not.
    EXPECT_GE(clock.sleeps() - sleeps, kBytes / 2);
    EXPECT_LE(clock.polls() - polls, 100 * kBytes);
    if (!c.receive) {
      poll_until(m, [&] { return device.sent.size() == kBytes; });
      EXPECT_EQ(device.sent_text(), data);
    }
    EXPECT_EQ(comm.BUFFERSTATUS(0) & 5, 0);  // no time-out, nothing lost
    comm.DISARMCOM(0);
  }
}

}  // namespace
