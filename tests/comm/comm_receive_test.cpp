// The receive ring, the receive operations and the status words.
#include "case_names.h"
#include "comm_fixture.h"

#include <memory>

namespace comm_test {
namespace {

class ReceiveTest : public CommTest {
 protected:
  // Delivers `bytes` at 38400 from 1 ms on and waits until all have arrived.
  void receive_now(pc::Machine& mc, std::string_view bytes) {
    line.deliver(mc.now() + pc::kMillisecond, kByte38400, bytes);
    mc.wait_for(2 * pc::kMillisecond + static_cast<pc::Time>(bytes.size()) * kByte38400);
  }
  std::int16_t copied = -1;
  std::int16_t found = -1;
};

// A ring of N bytes takes N; byte N + 1 is lost and reported, and once the
// foreground has taken a byte the next one is stored at the wrapped position.
TEST_F(ReceiveTest, RingFullLossAndWrapAround) {
  std::array<char, 8> ring{};
  run([&](pc::Machine& mc) {
    open_port(ring);
    receive_now(mc, "12345678");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 8 * 65536 + 2 + 8);
    receive_now(mc, "9");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 8 * 65536 + 2 + 4 + 8);
    EXPECT_EQ(comm.BUFFERSTATUS(0), 8 * 65536 + 2 + 4 + 8);  // still full after the loss
    std::array<char, 1> one{};
    comm.RECVBLOCK(one, 1);
    EXPECT_EQ(one[0], '1');
    EXPECT_EQ(comm.BUFFERSTATUS(0), 7 * 65536 + 2 + 4 + 8);  // bit 2 until a byte is stored
    receive_now(mc, "A");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 8 * 65536 + 2 + 8);
    std::array<char, 8> all{};
    comm.RECVBLOCK(all, 8);
    EXPECT_EQ(std::string_view(all.data(), 8), "2345678A");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 0);
  });
  EXPECT_EQ(ring[0], 'A');  // the write position wrapped to the first byte
}

TEST_F(ReceiveTest, BufferstatusFiguresOnTheStationsRing) {
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    receive_now(mc, std::string(4499, 'x'));
    EXPECT_EQ(comm.BUFFERSTATUS(0), 4499 * 65536 + 2);
    receive_now(mc, "y");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 294912010);
    EXPECT_EQ(comm.BUFFERSTATUS(3), 0);  // nothing armed there: no data, no flags
  });
}

TEST_F(ReceiveTest, RecvblockCountZeroTakesNothingAndWaitsNot) {
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    std::array<char, 4> dest{'-', '-', '-', '-'};
    const pc::Time start = mc.now();
    comm.RECVBLOCK(dest, 0);
    EXPECT_LT(mc.now() - start, pc::kMillisecond);
    EXPECT_EQ(comm.BUFFERSTATUS(0), 0);  // no time-out flag
    EXPECT_EQ(dest, (std::array<char, 4>{'-', '-', '-', '-'}));
  });
}

// Time-outs: 36 ticks is about 2 seconds; the flag shows once; a time-out of
// 0 returns at once.
struct TimeoutCase {
  std::int16_t seconds;
  std::int16_t unit_mode;
  pc::Time at_least;
  pc::Time below;
};

class RecvTimeoutTest : public ReceiveTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(RecvTimeoutTest, EmptyRingTimesOut) {
  const TimeoutCase c = GetParam();
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    comm.SETCOMTIME(0, c.unit_mode);
    comm.SETCOM(kRate38400, 0, 1, 8, c.seconds, 0);
    std::array<char, 1> dest{'-'};
    const pc::Time start = mc.now();
    comm.RECVBLOCK(dest, 1);
    const pc::Time took = mc.now() - start;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(dest[0], '-');
    EXPECT_EQ(comm.BUFFERSTATUS(0), 1);
    EXPECT_EQ(comm.BUFFERSTATUS(0), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, RecvTimeoutTest,
                         ::testing::Values(TimeoutCase{2, 1, 35 * kTick, 37 * kTick},  // 36 ticks
                                           TimeoutCase{5, 0, 4 * kTick, 6 * kTick},    // 5 ticks
                                           TimeoutCase{0, 1, 0, pc::kMillisecond}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& i) {
                           return "Timeout" + name_of(i.param.seconds) + (i.param.unit_mode ? "Seconds" : "Ticks");
                         });

// A time-out flag nobody cleared: the bytes in the ring are taken, then the
// next wait returns at once when it ends, whether or not a byte came, and
// takes nothing more.
TEST_F(ReceiveTest, TimeoutFlagLeftSet) {
  for (const bool byte_comes : {false, true}) {
    SCOPED_TRACE(byte_comes);
    run([&](pc::Machine& mc) {
      open_port(com_buffer);
      comm.CLEARCOM(0);
      std::array<char, 1> one{};
      comm.RECVBLOCK(one, 1);  // times out: flag set
      receive_now(mc, "ab");
      if (byte_comes) line.deliver(mc.now() + 500 * pc::kMillisecond, kByte38400, "c");
      std::array<char, 5> dest{'-', '-', '-', '-', '-'};
      const pc::Time start = mc.now();
      comm.RECVBLOCK(dest, 5);
      const pc::Time took = mc.now() - start;
      EXPECT_EQ(std::string_view(dest.data(), 5), "ab---");
      if (byte_comes) {
        EXPECT_GE(took, 500 * pc::kMillisecond);
        EXPECT_LT(took, 510 * pc::kMillisecond);
        EXPECT_EQ(comm.BUFFERSTATUS(0), 1 * 65536 + 1 + 2);  // the byte stays in the ring
      } else {
        EXPECT_GE(took, 35 * kTick);
        EXPECT_LT(took, 37 * kTick);
        EXPECT_EQ(comm.BUFFERSTATUS(0), 1);
      }
      comm.DISARMCOM(0);
    });
  }
}

// Counts above the destination's declared length are clamped to it.
TEST_F(ReceiveTest, RecvblockAndPeekblockClampTheCount) {
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    receive_now(mc, "abcdef");
    std::array<char, 4> dest{};
    comm.PEEKBLOCK(dest, 10, copied);
    EXPECT_EQ(copied, 4);
    comm.PEEKBLOCK(dest, -1, copied);  // 65535 unsigned
    EXPECT_EQ(copied, 4);
    comm.RECVBLOCK(dest, -1);
    EXPECT_EQ(std::string_view(dest.data(), 4), "abcd");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 2 * 65536 + 2);
    comm.RECVBLOCK(std::span<char>{}, 3);  // a destination of length 0 takes nothing
    EXPECT_EQ(comm.BUFFERSTATUS(0), 2 * 65536 + 2);
  });
}

struct LineCase {
  std::string incoming;
  std::size_t destination;
  std::string terminator;
  std::string taken;
};

class RecvlineTest : public ReceiveTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(RecvlineTest, TerminatorRules) {
  const LineCase& c = GetParam();
  std::string dest(c.destination, '.');
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    comm.SETCOM(kRate38400, 0, 1, 8, 1, 0);  // a 1-second time-out
    receive_now(mc, c.incoming);
    comm.RECVLINE(dest, c.terminator);
    const std::size_t left = c.incoming.size() - c.taken.size();
    EXPECT_EQ(count_of(comm.BUFFERSTATUS(0)), static_cast<std::int32_t>(left));
  });
  EXPECT_EQ(dest.substr(0, c.taken.size()), c.taken);
  EXPECT_EQ(dest.substr(c.taken.size()), std::string(c.destination - c.taken.size(), '.'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecvlineTest,
    ::testing::Values(LineCase{"ATZ\r\nOK\r\n", 80, "\r\n", "ATZ\r\n"},
                      LineCase{std::string(100, 'x'), 80, "\r\n", std::string(80, 'x')},  // no line end
                      LineCase{"AB\r\nCD\r\n  E", 80, "\r\n  ", "AB\r\nCD\r\n  "},  // all four bytes
                      LineCase{"ABC", 80, "\r\n", "ABC"},                              // times out
                      LineCase{"ABC\r\n", 80, "", "ABC\r\n"},                          // no terminator
                      LineCase{"OK\r\n", 2, "\r\n", "OK"},                             // destination full
                      LineCase{"OK\r\n", 0, "\r\n", ""}),                              // nothing to fill
    [](const ::testing::TestParamInfo<LineCase>& i) {
      return name_of(i.param.incoming) + "_Into" + name_of(static_cast<std::int64_t>(i.param.destination)) + "_Until" +
             name_of(i.param.terminator);
    });

TEST_F(ReceiveTest, PeekblockLooksWithoutTaking) {
  std::array<char, 8> ring{};
  run([&](pc::Machine& mc) {
    open_port(ring);
    std::array<char, 10> dest{};
    comm.PEEKBLOCK(dest, 10, copied);
    EXPECT_EQ(copied, 0);
    receive_now(mc, "xyz");
    comm.PEEKBLOCK(dest, 0, copied);
    EXPECT_EQ(copied, 0);
    comm.PEEKBLOCK(dest, 10, copied);
    EXPECT_EQ(copied, 3);
    EXPECT_EQ(std::string_view(dest.data(), 3), "xyz");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 3 * 65536 + 2);
    std::array<char, 3> got{};
    comm.RECVBLOCK(got, 3);
    EXPECT_EQ(std::string_view(got.data(), 3), "xyz");
    receive_now(mc, "123456789");  // wraps, fills and loses one
    comm.PEEKBLOCK(dest, 10, copied);
    EXPECT_EQ(copied, 8);
    EXPECT_EQ(std::string_view(dest.data(), 8), "12345678");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 8 * 65536 + 2 + 4 + 8);
  });
}

struct PeeklineCase {
  std::string incoming;
  std::size_t destination;
  std::string terminator;
  std::int16_t copied;
  std::int16_t found;
};

class PeeklineTest : public ReceiveTest, public ::testing::WithParamInterface<PeeklineCase> {};

TEST_P(PeeklineTest, CopiesUpToTheTerminator) {
  const PeeklineCase& c = GetParam();
  std::string dest(c.destination, '.');
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    receive_now(mc, c.incoming);
    comm.PEEKLINE(dest, c.terminator, copied, found);
    EXPECT_EQ(count_of(comm.BUFFERSTATUS(0)), static_cast<std::int32_t>(c.incoming.size()));
  });
  EXPECT_EQ(copied, c.copied);
  EXPECT_EQ(found, c.found);
  EXPECT_EQ(dest.substr(0, static_cast<std::size_t>(c.copied)), c.incoming.substr(0, static_cast<std::size_t>(c.copied)));
}

INSTANTIATE_TEST_SUITE_P(Cases, PeeklineTest,
                         ::testing::Values(PeeklineCase{"OK\r\nRING\r\n", 80, "\r\n", 4, 1},
                                           PeeklineCase{"CONNECT", 80, "\r\n", 7, 0},
                                           PeeklineCase{"CONNECT 2400\r\n", 5, "\r\n", 5, 0},
                                           PeeklineCase{"OK\r\n", 80, "", 4, 0},
                                           PeeklineCase{"OK\r\n", 0, "\r\n", 0, 0}),
                         [](const ::testing::TestParamInfo<PeeklineCase>& i) {
                           return name_of(i.param.incoming) + "_Into" +
                                  name_of(static_cast<std::int64_t>(i.param.destination)) + "_Until" +
                                  name_of(i.param.terminator);
                         });

TEST_F(ReceiveTest, LinestatusReportsAnErrorOnce) {
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    line.deliver_byte(mc.now() + pc::kMillisecond, pc::ReceivedByte{'f', false, true, false});
    mc.wait_for(2 * pc::kMillisecond);
    EXPECT_EQ(comm.LINESTATUS(0), 0x60 | 0x08);
    EXPECT_EQ(comm.LINESTATUS(0), 0x60);
    EXPECT_EQ(comm.BUFFERSTATUS(0), 1 * 65536 + 2);  // the byte itself is kept
    receive_now(mc, "ab");
    line.deliver_byte(mc.now() + pc::kMillisecond, pc::ReceivedByte{0, false, false, true});
    mc.wait_for(2 * pc::kMillisecond);
    EXPECT_EQ(comm.LINESTATUS(0), 0x60 | 0x10);
  });
}

TEST_F(ReceiveTest, ClearcomEmptiesTheRingAndClearsEveryFlag) {
  std::array<char, 4> ring{};
  run([&](pc::Machine& mc) {
    open_port(ring);
    receive_now(mc, "abcde");
    line.deliver_byte(mc.now() + pc::kMillisecond, pc::ReceivedByte{'p', true, false, false});
    mc.wait_for(2 * pc::kMillisecond);
    comm.CLEARCOM(0);
    EXPECT_EQ(comm.BUFFERSTATUS(0), 0);
    EXPECT_EQ(comm.LINESTATUS(0), 0x60);
    receive_now(mc, "z");
    std::array<char, 1> one{};
    comm.RECVBLOCK(one, 1);
    EXPECT_EQ(one[0], 'z');
  });
  EXPECT_EQ(ring[0], 'z');  // CLEARCOM put the positions back at the start
}

// Storage of length 0: a ring that is always full, a queue nothing fits in.
TEST_F(ReceiveTest, ZeroLengthRingAndQueue) {
  run([&](pc::Machine& mc) {
    open_port(std::span<char>{});
    receive_now(mc, "ab");
    EXPECT_EQ(comm.BUFFERSTATUS(0), 4);  // lost, and nothing held
    std::array<char, 2> dest{'-', '-'};
    std::int16_t n = -1;
    comm.PEEKBLOCK(dest, 2, n);
    EXPECT_EQ(n, 0);
    comm.SETCOM(kRate38400, 0, 1, 8, 0, 0);
    comm.RECVBLOCK(dest, 2);
    EXPECT_EQ(dest, (std::array<char, 2>{'-', '-'}));
    comm.ARMTRAN(0, std::span<char>{}, 1);
    comm.SENDBLOCK("x"sv, 1);
    EXPECT_EQ(comm.TRANSTATUS(0), 2 + 4);
    comm.DISARMTRAN(0);
  });
  EXPECT_TRUE(line.sent.empty());
}

// After a disarm the caller may free the ring's storage: every receive
// operation then finds the port empty and touches that storage no more (an
// AddressSanitizer build reports any read or write of it), and the handler
// still serving the line for COM3 stores nothing of COM1's into it.
struct DisarmCase {
  const char* name;
  void (*disarm)(comm::Comm&);
};

class DisarmedRingTest : public ReceiveTest, public ::testing::WithParamInterface<DisarmCase> {};

TEST_P(DisarmedRingTest, ReceivingFindsTheRingEmptyOnceTheStorageIsGone) {
  std::array<char, 16> ring3{};
  run([&](pc::Machine& mc) {
    auto storage = std::make_unique<char[]>(64);
    open_port(ring3, 2);  // keeps the shared IRQ 4 line served
    open_port(std::span<char>(storage.get(), 64), 0);
    receive_now(mc, "left in the ring");
    ASSERT_EQ(count_of(comm.BUFFERSTATUS(0)), 16);
    GetParam().disarm(comm);
    storage.reset();

    comm.SETCOM(kRate38400, 0, 1, 8, 0, 0);  // time-out 0: an empty ring returns at once
    std::array<char, 4> dest{'-', '-', '-', '-'};
    comm.RECVBLOCK(dest, 4);
    comm.RECVLINE(dest, "\r"sv);
    comm.PEEKBLOCK(dest, 4, copied);
    EXPECT_EQ(copied, 0);
    comm.PEEKLINE(dest, "\r"sv, copied, found);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(dest, (std::array<char, 4>{'-', '-', '-', '-'}));
    EXPECT_EQ(comm.BUFFERSTATUS(0) & ~1, 0);  // nothing waiting (bit 0: the time-out just now)

    receive_now(mc, "more");  // reaches a handler that may still serve COM1
    comm.RECVBLOCK(dest, 4);
    EXPECT_EQ(dest, (std::array<char, 4>{'-', '-', '-', '-'}));
    EXPECT_EQ(count_of(comm.BUFFERSTATUS(0)), 0);
    comm.DISARMCOM(0);
    comm.DISARMCOM(2);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, DisarmedRingTest,
                         ::testing::Values(DisarmCase{"Disarmcom", [](comm::Comm& c) { c.DISARMCOM(0); }},
                                           DisarmCase{"Disarmvect", [](comm::Comm& c) { c.DISARMVECT(0); }},
                                           DisarmCase{"Disarmport", [](comm::Comm& c) { c.DISARMPORT(0); }}),
                         [](const ::testing::TestParamInfo<DisarmCase>& i) { return std::string(i.param.name); });

TEST_F(ReceiveTest, ModemstatusReadsTheRegister) {
  run([&](pc::Machine&) {
    open_port(com_buffer);
    EXPECT_EQ(comm.MODEMSTATUS(0), 0);
    line.set_signals(pc::ModemSignals{false, true, false, true});
    EXPECT_EQ(comm.MODEMSTATUS(0), 0x20 | 0x80 | 0x02 | 0x08);
    EXPECT_EQ(comm.MODEMSTATUS(0), 0x20 | 0x80);
    EXPECT_EQ(comm.MODEMSTATUS(3), 0xFF);  // COM4 is absent: its address reads FFh
  });
}

}  // namespace
}  // namespace comm_test
