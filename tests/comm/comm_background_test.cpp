// Background sending: the transmit queue, the tick handler and its hook.
#include "comm_fixture.h"

namespace comm_test {
namespace {

class BackgroundTest : public CommTest {
 protected:
  // Waits for the next clock tick to begin.
  static void next_tick(pc::Machine& mc) {
    const std::uint16_t t = mc.ticks();
    while (mc.ticks() == t) {
    }
  }
  std::array<char, 100> queue{};
  std::string sixty = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s.push_back(static_cast<char>('0' + i % 43));
    return s;
  }();
};

TEST_F(BackgroundTest, QueueDrainsAtMostAChunkPerTickAndADroppedSendIsReportedOnce) {
  std::vector<std::int32_t> counts;
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    EXPECT_EQ(comm.TRANSTATUS(0), 1);  // never armed
    comm.ARMTRAN(0, queue, 5);
    EXPECT_EQ(comm.TRANSTATUS(0), 2);
    next_tick(mc);
    comm.SENDBLOCK(sixty, 60);
    EXPECT_TRUE(line.sent.empty());  // queued, not sent
    EXPECT_EQ(comm.TRANSTATUS(0), 60 * 65536);
    next_tick(mc);
    next_tick(mc);
    const std::int32_t before = count_of(comm.TRANSTATUS(0));
    EXPECT_GT(before, 40);
    comm.SENDBLOCK(sixty, 60);  // does not fit: dropped whole
    const std::int32_t status = comm.TRANSTATUS(0);
    EXPECT_EQ(status & 0xFFFF, 4);
    EXPECT_EQ(count_of(status), before);
    EXPECT_EQ(comm.TRANSTATUS(0) & 4, 0);
    for (std::int32_t n = before; n > 0;) {
      next_tick(mc);
      mc.wait_for(5 * pc::kMillisecond);
      n = count_of(comm.TRANSTATUS(0));
      counts.push_back(n);
    }
    EXPECT_EQ(comm.TRANSTATUS(0), 2);
    mc.wait_for(10 * pc::kMillisecond);
    comm.DISARMTRAN(0);
  });
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i - 1] - counts[i], std::min(5, counts[i - 1]));
  EXPECT_EQ(line.sent_text(), sixty);
}

TEST_F(BackgroundTest, SuspendResumeClearAndChunkZero) {
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    comm.ARMTRAN(0, queue, 5);
    comm.SUSPENDTRAN(0);
    comm.SENDBLOCK(sixty, 30);
    for (int i = 0; i < 4; ++i) next_tick(mc);
    EXPECT_EQ(comm.TRANSTATUS(0), 30 * 65536 + 8);
    comm.DISARMTRAN(0);
    comm.ARMTRAN(0, queue, 5);  // the pause survives re-arming
    comm.SENDBLOCK(sixty, 30);
    next_tick(mc);
    next_tick(mc);
    EXPECT_EQ(comm.TRANSTATUS(0), 30 * 65536 + 8);
    comm.RESUMETRAN(0);
    next_tick(mc);
    next_tick(mc);
    mc.wait_for(5 * pc::kMillisecond);
    EXPECT_LE(count_of(comm.TRANSTATUS(0)), 25);
    comm.CLEARTRAN(0);
    EXPECT_EQ(comm.TRANSTATUS(0), 2);
    comm.ARMTRAN(0, queue, 0);  // chunk size 0: nothing ever leaves
    comm.SENDBLOCK(sixty, 7);
    for (int i = 0; i < 3; ++i) next_tick(mc);
    EXPECT_EQ(comm.TRANSTATUS(0), 7 * 65536);
    comm.DISARMTRAN(0);
    EXPECT_EQ(comm.TRANSTATUS(0), 1);
  });
}

TEST_F(BackgroundTest, TheTickHookChainsAndTheLastDisarmtranRemovesIt) {
  Sentinel old;
  std::array<char, 10> queue1{};
  int calls_while_hooked = 0;
  run([&](pc::Machine& mc) {
    mc.setvect(pc::kVectorUserTick, old.handler());
    open_port(com_buffer);
    comm.ARMTRAN(0, queue, 1);
    comm.ARMTRAN(1, queue1, 1);
    EXPECT_NE(mc.getvect(pc::kVectorUserTick), old.handler());
    const int before = old.calls;
    for (int i = 0; i < 10; ++i) next_tick(mc);
    calls_while_hooked = old.calls - before;
    comm.DISARMTRAN(0);
    EXPECT_NE(mc.getvect(pc::kVectorUserTick), old.handler());
    comm.DISARMTRAN(1);
    EXPECT_EQ(mc.getvect(pc::kVectorUserTick), old.handler());
    // DISARMPORT ends background sending of its port but leaves the hook.
    comm.ARMTRAN(0, queue, 1);
    comm.DISARMPORT(0);
    EXPECT_EQ(comm.TRANSTATUS(0), 1);
    EXPECT_NE(mc.getvect(pc::kVectorUserTick), old.handler());
    comm.DISARMTRAN(0);
    EXPECT_EQ(mc.getvect(pc::kVectorUserTick), old.handler());
  });
  EXPECT_EQ(calls_while_hooked, 10);
}

// Two ports sending in the background: at every tick each gives the UART at
// most its own chunk, port 0 first.
TEST_F(BackgroundTest, TwoPortsEachDrainTheirOwnChunkPerTick) {
  std::array<char, 100> queue1{};
  std::vector<std::array<std::int32_t, 2>> counts;
  run([&](pc::Machine& mc) {
    open_port(com_buffer, 0);
    comm.SETCOM(kRate38400, 0, 1, 8, 2, 1);
    comm.ARMTRAN(0, queue, 2);
    comm.ARMTRAN(1, queue1, 3);
    next_tick(mc);
    comm.SENDBLOCK(sixty, 10);
    comm.USECOM(1);
    comm.SENDBLOCK(sixty, 12);
    comm.USECOM(0);
    for (int i = 0; i < 6; ++i) {
      next_tick(mc);
      mc.wait_for(5 * pc::kMillisecond);
      counts.push_back({count_of(comm.TRANSTATUS(0)), count_of(comm.TRANSTATUS(1))});
    }
    comm.DISARMTRAN(0);
    comm.DISARMTRAN(1);
  });
  EXPECT_EQ(counts, (std::vector<std::array<std::int32_t, 2>>{{8, 9}, {6, 6}, {4, 3}, {2, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(line.sent_text(), sixty.substr(0, 10));
}

TEST_F(BackgroundTest, AfterDisarmtranSendblockWaitsForTheLine) {
  std::size_t on_line_at_return = 0;
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    comm.ARMTRAN(0, queue, 5);
    comm.DISARMTRAN(0);
    comm.SENDBLOCK("HELLO"sv, 5);
    on_line_at_return = line.sent.size();
    mc.wait_for(5 * pc::kMillisecond);
  });
  EXPECT_EQ(on_line_at_return, 4u);
  EXPECT_EQ(line.sent_text(), "HELLO");
}

// The tick handler acknowledges the timer and enables interrupts before it
// transmits: while a long chunk leaves at 300 baud, reception goes on without
// overrun and the clock-tick chain keeps being called.
TEST_F(BackgroundTest, ReceptionAndTicksGoOnWhileAChunkLeaves) {
  Sentinel old;
  std::array<char, 40> big{};
  const std::string incoming = "the quick brown fox jumps over";
  int chain_calls = 0;
  std::uint16_t ticks_passed = 0;
  run([&](pc::Machine& mc) {
    mc.setvect(pc::kVectorUserTick, old.handler());
    open_port(com_buffer);
    comm.SETCOM(300, 0, 1, 8, 2, 0);
    comm.ARMTRAN(0, big, 40);
    comm.SENDBLOCK(std::string(40, 'x'), 40);  // 40 bytes at 300 baud: 1.33 s in one tick
    line.deliver(mc.now() + 100 * pc::kMillisecond, ScriptedSerial::byte_time(300), incoming);
    const int calls_before = old.calls;
    const std::uint16_t t0 = mc.ticks();
    mc.wait_for(1500 * pc::kMillisecond);
    chain_calls = old.calls - calls_before;
    ticks_passed = static_cast<std::uint16_t>(mc.ticks() - t0);
    EXPECT_EQ(comm.LINESTATUS(0) & 0x02, 0);  // no overrun
    EXPECT_EQ(count_of(comm.BUFFERSTATUS(0)), static_cast<std::int32_t>(incoming.size()));
    EXPECT_EQ(comm.TRANSTATUS(0), 2);
    comm.DISARMTRAN(0);
  });
  EXPECT_EQ(std::string_view(com_buffer.data(), incoming.size()), incoming);
  EXPECT_EQ(line.sent_text(), std::string(40, 'x'));
  EXPECT_GE(chain_calls, ticks_passed - 1);
}

// A transmitter that does not empty within the limit: the tick handler gives
// the queue up and TRANSTATUS reports it once.
TEST_F(BackgroundTest, TickHandlerGivesUpOnAStuckTransmitter) {
  std::vector<std::int32_t> statuses;
  pc::Time stalled = 0;
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    mc.outb(0x3FB, pc::LCR_DLAB);  // divisor 0: a byte takes 5.7 s
    mc.outb(0x3F8, 0);
    mc.outb(0x3FB, 0x03);
    comm.ARMTRAN(0, queue, 5);
    comm.SENDBLOCK("ABCDEF"sv, 6);
    const pc::Time start = mc.now();
    mc.wait_for(100 * pc::kMillisecond);  // the next tick's handler holds the program here
    stalled = mc.now() - start;
    for (int i = 0; i < 3; ++i) {
      statuses.push_back(comm.TRANSTATUS(0));
      mc.wait_for(pc::kSecond);
    }
    mc.wait_for(10 * pc::kSecond);
    comm.DISARMTRAN(0);
  });
  EXPECT_GE(stalled, 54 * kTick);  // once, for the wait's limit
  EXPECT_LT(stalled, 57 * kTick);
  EXPECT_EQ(statuses, (std::vector<std::int32_t>{2 + 4, 2, 2}));
  EXPECT_EQ(line.sent_text(), "A");
}

}  // namespace
}  // namespace comm_test
