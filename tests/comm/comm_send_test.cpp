// Foreground sending, duplex, break, and the limits of the send waits.
#include "case_names.h"
#include "comm_fixture.h"

namespace comm_test {
namespace {

struct SendCase {
  bool line_mode;  // SENDLINE (source, terminator) or SENDBLOCK (source, count)
  std::string source;
  std::string terminator;
  std::int16_t count;
  std::string sent;
};

class SendTest : public CommTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, CountsAndTerminators) {
  const SendCase& c = GetParam();
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    if (c.line_mode)
      comm.SENDLINE(c.source, c.terminator);
    else
      comm.SENDBLOCK(c.source, c.count);
    mc.wait_for(10 * pc::kMillisecond);
  });
  EXPECT_EQ(line.sent_text(), c.sent);
}

const std::string kCommand = "AT S0=1 H\r\n" + std::string(29, ' ');  // a 40-byte variable

INSTANTIATE_TEST_SUITE_P(
    Cases, SendTest,
    ::testing::Values(SendCase{false, "+++", "", 3, "+++"},
                      SendCase{false, "+++", "", 10, "+++"},   // limited to the source
                      SendCase{false, "+++", "", -1, "+++"},   // 65535 unsigned
                      SendCase{false, "+++", "", 2, "++"},
                      SendCase{false, "+++", "", 0, ""},
                      SendCase{false, "", "", 5, ""},
                      SendCase{true, kCommand, "\n", 0, "AT S0=1 H\r\n"},
                      SendCase{true, kCommand, "", 0, kCommand},        // no terminator: all 40
                      SendCase{true, kCommand, "\r\n", 0, "AT S0=1 H\r\n"},
                      SendCase{true, kCommand, "#", 0, kCommand},       // absent
                      SendCase{true, "ab", "\r\n", 0, "ab"},            // terminator as long as the source
                      SendCase{true, "ab", "abc", 0, "ab"},             // longer
                      SendCase{true, "a\nb\nc", "\n", 0, "a\n"},        // the first occurrence
                      SendCase{true, "", "\n", 0, ""}),
    [](const ::testing::TestParamInfo<SendCase>& i) {
      const SendCase& c = i.param;
      return c.line_mode ? "Line_" + name_of(c.source) + "_Until" + name_of(c.terminator)
                         : "Block_" + name_of(c.source) + "_Count" + name_of(c.count);
    });

// A foreground send returns when its last byte has been handed to the UART:
// that byte is still leaving, the ones before it have gone, one after another.
TEST_F(CommTest, SendblockReturnsWithTheLastByteInTheUart) {
  std::size_t on_line_at_return = 0;
  pc::Time returned = 0;
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    comm.SETCOM(2400, 0, 1, 8, 2, 0);
    comm.SENDBLOCK("HELLO"sv, 5);
    returned = mc.now();
    on_line_at_return = line.sent.size();
    mc.wait_for(10 * pc::kMillisecond);
  });
  EXPECT_EQ(on_line_at_return, 4u);
  ASSERT_EQ(line.sent_text(), "HELLO");
  const pc::Time frame = 10 * 48 * pc::kSecond / 115200;
  EXPECT_GE(line.sent[4].at - returned, frame - 100 * pc::kMicrosecond);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_GE(line.sent[i].at - line.sent[i - 1].at, frame);
    EXPECT_LT(line.sent[i].at - line.sent[i - 1].at, frame + 100 * pc::kMicrosecond);
  }
}

// Half duplex: RTS goes up before the first byte, each byte waits for CTS,
// RTS drops once the last byte is in the UART.
TEST_F(CommTest, HalfDuplexRaisesRtsAndWaitsForCts) {
  const pc::Time cts_at = world.now() + 100 * pc::kMillisecond;
  line.signals_at(cts_at, pc::ModemSignals{true, true, false, true});
  pc::Time started = 0, returned = 0;
  run([&](pc::Machine& mc) {
    comm.SETDUPLEX(0, 0);
    open_port(com_buffer);
    EXPECT_EQ(uart().mcr(), 0x09);
    started = mc.now();
    comm.SENDBLOCK("AB"sv, 2);
    returned = mc.now();
    EXPECT_EQ(uart().mcr(), 0x09);
    mc.wait_for(10 * pc::kMillisecond);
  });
  ASSERT_EQ(line.sent_text(), "AB");
  EXPECT_GE(line.sent[0].at, cts_at + kByte38400);
  std::vector<pc::Time> rts_changes;
  bool rts = false;
  for (const auto& c : line.controls)
    if (c.control.rts != rts) {
      rts = c.control.rts;
      rts_changes.push_back(c.at);
    }
  ASSERT_EQ(rts_changes.size(), 2u);
  EXPECT_GE(rts_changes[0], started);
  EXPECT_LT(rts_changes[0], cts_at);
  EXPECT_GE(rts_changes[1], returned - pc::kMillisecond);
  EXPECT_LE(rts_changes[1], line.sent[1].at);
}

TEST_F(CommTest, HalfDuplexWithAModemThatFollowsRts) {
  line.cts_follows_rts = true;
  run([&](pc::Machine& mc) {
    comm.SETDUPLEX(0, 0);
    open_port(com_buffer);
    comm.SENDLINE("ATZ\r\n"sv, "\n"sv);
    mc.wait_for(10 * pc::kMillisecond);
    EXPECT_FALSE(line.signals().cts);
  });
  EXPECT_EQ(line.sent_text(), "ATZ\r\n");
}

// A dead line never hangs the station: the wait for CTS, or for the
// transmitter, gives up after about 3 seconds and the rest of the send with it.
TEST_F(CommTest, SendWaitsGiveUpOnADeadLine) {
  struct Case {
    const char* what;
    bool half_duplex;
    bool program_line;  // false: a divisor of 0 (as never set), a byte takes 5.7 s
    std::string sent;
  };
  for (const Case& c : {Case{"no CTS", true, true, ""}, Case{"transmitter stuck", false, false, "A"}}) {
    SCOPED_TRACE(c.what);
    ScriptedSerial dead{m};
    ports.connect(0, &dead);
    comm::Comm station{m};
    run([&](pc::Machine& mc) {
      station.SETDUPLEX(0, c.half_duplex ? 0 : 1);
      station.SETCOM(kRate38400, 0, 1, 8, 2, 0);
      if (!c.program_line) {
        mc.outb(0x3FB, pc::LCR_DLAB);
        mc.outb(0x3F8, 0);
        mc.outb(0x3FB, 0x03);
      }
      station.ARMCOM(0, com_buffer);
      const pc::Time start = mc.now();
      station.SENDBLOCK("ABCDEF"sv, 6);
      const pc::Time took = mc.now() - start;
      EXPECT_GE(took, 54 * kTick);
      EXPECT_LT(took, 56 * kTick);
      EXPECT_EQ(uart().mcr() & pc::MCR_RTS, c.half_duplex ? 0 : pc::MCR_RTS);
      mc.wait_for(10 * pc::kSecond);
      station.DISARMCOM(0);
    });
    EXPECT_EQ(dead.sent_text(), c.sent);
    ports.connect(0, &line);
  }
}

struct BreakCase {
  std::int16_t ticks;
  pc::Time at_least;
  pc::Time below;
};

class AlertTermTest : public CommTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(AlertTermTest, HoldsBreakForTheGivenTicks) {
  const BreakCase c = GetParam();
  run([&](pc::Machine&) {
    open_port(com_buffer);
    comm.ALERT_TERM(0, c.ticks);
    EXPECT_EQ(uart().lcr(), 0x03);  // the rest of line control as it was
  });
  ASSERT_EQ(line.breaks.size(), 3u);  // off at connection, on, off
  EXPECT_TRUE(line.breaks[1].on);
  EXPECT_FALSE(line.breaks[2].on);
  const pc::Time held = line.breaks[2].at - line.breaks[1].at;
  EXPECT_GE(held, c.at_least);
  EXPECT_LT(held, c.below);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlertTermTest,
                         ::testing::Values(BreakCase{0, 0, pc::kMillisecond},
                                           BreakCase{9, 8 * kTick, 9 * kTick + pc::kMillisecond}),
                         [](const ::testing::TestParamInfo<BreakCase>& i) { return "Ticks" + name_of(i.param.ticks); });

}  // namespace
}  // namespace comm_test
