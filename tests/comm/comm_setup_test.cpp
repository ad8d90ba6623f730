// Port table, configuration and arming.
#include "case_names.h"
#include "comm_fixture.h"

namespace comm_test {
namespace {

using Access = RecordingBus::Access;
// IRQ 4 is the line of both COM1 and COM3 in the start table, so this one vector tells whether
// either of them is hooked.
constexpr std::uint8_t kVectorCom1 = pc::kIrqVectorBase + 4;

// 0xFFFF in receive_armed is the mark of a port that is not armed. ArmTest sees it turn to 0 on
// ARMCOM and back to 0xFFFF on DISARMCOM.
TEST_F(CommTest, StartValuesOfThePortTable) {
  const std::array<std::uint16_t, 4> bases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  const std::array<std::uint16_t, 4> irqs{4, 3, 4, 3};
  for (int p = 0; p < 4; ++p) {
    const comm::Comm::PortEntry& e = comm.port_entry(p);
    EXPECT_EQ(e.receive_armed, 0xFFFF);
    EXPECT_EQ(e.send_armed, 0xFFFF);
    EXPECT_EQ(e.irq, irqs[p]);
    EXPECT_EQ(e.rbr, bases[p]);
    EXPECT_EQ(e.msr, bases[p] + 6);
    EXPECT_EQ(e.duplex, 1);
    EXPECT_EQ(e.timeout_unit, 1);
    // 18 ticks is the value SETCOM also stores for a timeout of one second, as the 110 baud row
    // below shows.
    EXPECT_EQ(e.timeout, 18);
    EXPECT_EQ(e.chunk_size, 1);
  }
  EXPECT_EQ(comm.current_port(), 0);
}

// Port numbers that select nothing: every operation does nothing, every
// function gives 0.
TEST_F(CommTest, PortNumbersThatSelectNothing) {
  Sentinel old;
  std::array<char, 16> ring{};
  std::array<char, 16> queue{};
  // Valid ports are 0 to 3: 4 is the first past the end, -1 the first below, and 0x7FFF the
  // largest a 16-bit argument can hold.
  for (const std::int16_t bad : {std::int16_t{4}, std::int16_t{-1}, std::int16_t{0x7FFF}}) {
    SCOPED_TRACE(bad);
    run([&](pc::Machine& mc) {
      // A handler of the test's own in the vector makes any hooking visible, because getvect would
      // then return something else.
      mc.setvect(kVectorCom1, old.handler());
      comm.SETCOM(2400, 0, 1, 8, 2, bad);
      comm.ARMCOM(bad, ring);
      comm.ARMTRAN(bad, queue, 5);
      comm.USECOM(bad);
      comm.SETDUPLEX(bad, 0);
      comm.ALERT_TERM(bad, 100);
      EXPECT_EQ(comm.BUFFERSTATUS(bad), 0);
      EXPECT_EQ(comm.LINESTATUS(bad), 0);
      EXPECT_EQ(comm.MODEMSTATUS(bad), 0);
      EXPECT_EQ(comm.TRANSTATUS(bad), 0);
      EXPECT_EQ(mc.getvect(kVectorCom1), old.handler());
      // Still empty, so ALERT_TERM installed no tick handler for a port that does not exist.
      EXPECT_EQ(mc.getvect(pc::kVectorUserTick), pc::InterruptHandler{});
    });
    EXPECT_EQ(comm.current_port(), 0);
    EXPECT_EQ(uart().mcr(), 0);
    EXPECT_EQ(uart().divisor(), pc::ComPorts::kPowerUpDivisor);  // COM1's line as the firmware left it
    EXPECT_EQ(uart().lcr(), pc::ComPorts::kPowerUpLineControl);
    EXPECT_TRUE(line.breaks.size() <= 1);  // only the state at connection
  }
}

// One SETCOM call and its outcome. unit_mode 1 takes the timeout as seconds, 0 as ticks.
// expected_timeout is checked in every row; divisor and lcr count only where programs is true.
struct SetcomCase {
  std::int16_t rate, parity, stop_bits, data_bits, timeout, unit_mode;
  std::uint16_t expected_timeout;
  bool programs;  // false: divisor and line control stay as they were
  std::uint16_t divisor;
  std::uint8_t lcr;
};

class SetcomTest : public CommTest, public ::testing::WithParamInterface<SetcomCase> {};

TEST_P(SetcomTest, TimeoutDivisorAndLineCode) {
  const SetcomCase c = GetParam();
  // The calls go through a Comm on the recording bus, so that the order of its port writes can be
  // checked as well as the state they leave in the UART.
  RecordingBus bus{m};
  comm::Comm recorded{bus};
  run([&](pc::Machine&) {
    recorded.SETCOM(9600, 0, 1, 8, 1, 0);  // a known line first: divisor 12, 8N1
    bus.log.clear();
    // The unit has to be set before SETCOM, which converts its timeout argument by it. The
    // expected values fit 18.2 ticks a second, rounded: 2 s is 36.4 and gives 36, 3 s is 54.6 and
    // gives 55.
    recorded.SETCOMTIME(0, c.unit_mode);
    recorded.SETCOM(c.rate, c.parity, c.stop_bits, c.data_bits, c.timeout, 0);
  });
  // Checked ahead of the branch because the timeout is stored even when the line settings are
  // refused: rate 2401 with 3 s still gives 55.
  EXPECT_EQ(recorded.port_entry(0).timeout, c.expected_timeout);
  if (c.programs) {
    // With DLAB set by the 0x80, ports 0x3F8 and 0x3F9 reach the divisor latch, low byte and high
    // byte. The last write sets the line code and switches DLAB off again. For 110 baud, divisor
    // 1047 is 0x0417, so 0x17 goes out and then 0x04.
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{true, 0x3FB, 0x80},
                                                 {true, 0x3F8, static_cast<std::uint8_t>(c.divisor & 0xFF)},
                                                 {true, 0x3F9, static_cast<std::uint8_t>(c.divisor >> 8)},
                                                 {true, 0x3FB, c.lcr}}));
    EXPECT_EQ(uart().divisor(), c.divisor);
    EXPECT_EQ(uart().lcr(), c.lcr);
  } else {
    // A refused combination touches no register at all, so the 9600 8N1 line set at the start must
    // still be there.
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(uart().divisor(), 12);
    EXPECT_EQ(uart().lcr(), 0x03);
  }
  EXPECT_EQ(uart().ier(), 0);  // SETCOM touches neither IER nor MCR
  EXPECT_EQ(uart().mcr(), 0);
}

// The divisor is 115200 / rate without the fraction: 110 gives 1047, 38400 gives 3. The line code
// adds up bits: 7 data 0x02, 2 stop 0x04, parity on 0x08 and even 0x10 make 0x1E. One argument out
// of range, such as 6 data bits or parity 3, is enough to refuse the whole line setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetcomTest,
    ::testing::Values(SetcomCase{2400, 0, 1, 8, 2, 1, 36, true, 48, 0x03},
                      SetcomCase{1200, 1, 2, 7, 0, 1, 0, true, 96, 0x1E},       // 7 data, 2 stop, even
                      SetcomCase{1200, 2, 0, 8, 3, 1, 55, true, 96, 0x0B},      // odd; 0 stop bits is one
                      SetcomCase{kRate38400, 0, 1, 8, 5, 1, 91, true, 3, 0x03},  // 38400 as a 16-bit word
                      SetcomCase{19200, 0, 1, 8, 10, 1, 182, true, 6, 0x03},
                      SetcomCase{110, 0, 1, 8, 1, 1, 18, true, 1047, 0x03},
                      SetcomCase{50, 0, 1, 8, 59, 1, 1074, true, 2304, 0x03},
                      SetcomCase{300, 0, 1, 8, 100, 1, 1074, true, 384, 0x03},  // limited to 59 s
                      SetcomCase{300, 0, 1, 8, -1, 1, 1074, true, 384, 0x03},   // 65535 s, limited
                      SetcomCase{300, 0, 1, 8, 100, 0, 100, true, 384, 0x03},   // tick mode
                      SetcomCase{2401, 0, 1, 8, 3, 1, 55, false, 0, 0},
                      SetcomCase{2400, 0, 1, 6, 3, 1, 55, false, 0, 0},
                      SetcomCase{2400, 3, 1, 8, 3, 1, 55, false, 0, 0},
                      SetcomCase{2400, -1, 1, 8, 3, 1, 55, false, 0, 0},
                      SetcomCase{2400, 0, 3, 8, 3, 0, 3, false, 0, 0}),
    [](const ::testing::TestParamInfo<SetcomCase>& i) {
      // Test names must be unique. The two rows with rate 300 and timeout 100 differ only in the
      // unit, so the ending Seconds or Ticks keeps them apart.
      const SetcomCase& c = i.param;
      // The rate as the unsigned word COMM takes it (38400, not -27136).
      return "Rate" + name_of(static_cast<std::uint16_t>(c.rate)) + "_Parity" + name_of(c.parity) + "_Stop" +
             name_of(c.stop_bits) + "_Data" + name_of(c.data_bits) + "_Timeout" + name_of(c.timeout) +
             (c.unit_mode ? "Seconds" : "Ticks");
    });

TEST_F(CommTest, SetirqAndSetportChangeOnlyTheValidArguments) {
  // Arguments go by port. 5 and 7 are taken for COM1 and COM4, while 1 and 8 are refused and leave
  // COM2 and COM3 at IRQ 3 and 4.
  comm.SETIRQ(5, 1, 8, 7);
  EXPECT_EQ(comm.port_entry(0).irq, 5);
  EXPECT_EQ(comm.port_entry(1).irq, 3);
  EXPECT_EQ(comm.port_entry(2).irq, 4);
  EXPECT_EQ(comm.port_entry(3).irq, 7);
  // A base of 0 leaves that port's addresses alone, so only COM4 moves.
  comm.SETPORT(0, 0, 0, 0x3E0);
  EXPECT_EQ(comm.port_entry(0).rbr, 0x3F8);
  EXPECT_EQ(comm.port_entry(2).rbr, 0x3E8);
  const comm::Comm::PortEntry& e = comm.port_entry(3);
  // All ten addresses follow from the one base. dll, rbr and thr share base + 0, and dlm and ier
  // share base + 1, since DLAB and the direction of the access tell them apart.
  EXPECT_EQ((std::vector<std::uint16_t>{e.dll, e.dlm, e.rbr, e.thr, e.ier, e.iir, e.lcr, e.mcr, e.lsr, e.msr}),
            (std::vector<std::uint16_t>{0x3E0, 0x3E1, 0x3E0, 0x3E0, 0x3E1, 0x3E2, 0x3E3, 0x3E4, 0x3E5, 0x3E6}));
}

// The MCR value that goes with a duplex setting: 0x0B is DTR, RTS and OUT2, and 0x09 is the same
// without RTS. OUT2 is in both because on a PC it lets the UART's interrupt through to the
// controller.
struct ArmCase {
  std::int16_t duplex;
  std::uint8_t mcr;
};

class ArmTest : public CommTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(ArmTest, RegistersAfterArmcomAndDisarmcomAndTheVectorRestored) {
  Sentinel old;
  RecordingBus bus{m};
  comm::Comm recorded{bus};
  run([&](pc::Machine& mc) {
    mc.setvect(kVectorCom1, old.handler());
    recorded.SETCOM(2400, 0, 1, 8, 2, 0);
    mc.outb(0x3FB, 0x83);  // leave DLAB on: ARMPORT must switch it off
    recorded.SETDUPLEX(0, GetParam().duplex);
    bus.log.clear();
    recorded.ARMCOM(0, com_buffer);
    // The order matters. Until DLAB is off, the 0x01 meant for IER at 0x3F9 would land in the
    // divisor latch. The interrupt controller is opened last, when the UART is ready: clearing bit
    // 0x10 for IRQ 4 turns mask 0xB8 into 0xA8.
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{true, 0x3FB, 0x03},
                                                 {true, 0x3FC, GetParam().mcr},
                                                 {true, 0x3F9, 0x01},
                                                 {true, 0x21, static_cast<std::uint8_t>(0xB8 & ~0x10)}}));
    EXPECT_EQ(uart().mcr(), GetParam().mcr);
    EXPECT_EQ(uart().ier(), 0x01);
    EXPECT_EQ(uart().lcr(), 0x03);
    EXPECT_NE(mc.getvect(kVectorCom1), old.handler());
    EXPECT_EQ(mc.inb(pc::kPicMaskPort) & 0x10, 0);
    EXPECT_EQ(recorded.port_entry(0).receive_armed, 0);

    recorded.DISARMCOM(0);
    EXPECT_EQ(uart().mcr(), 0);
    EXPECT_EQ(uart().ier(), 0);
    // DISARMCOM must undo each step of arming: modem control, interrupt enable, vector, mask bit
    // and the armed mark.
    EXPECT_EQ(mc.getvect(kVectorCom1), old.handler());
    EXPECT_EQ(mc.inb(pc::kPicMaskPort) & 0x10, 0x10);
    EXPECT_EQ(recorded.port_entry(0).receive_armed, 0xFFFF);
    recorded.DISARMCOM(0);  // disarming a disarmed port does nothing
    EXPECT_EQ(mc.getvect(kVectorCom1), old.handler());
  });
  EXPECT_EQ(line.control(), pc::ModemControl{});
}

INSTANTIATE_TEST_SUITE_P(Duplex, ArmTest, ::testing::Values(ArmCase{1, 0x0B}, ArmCase{0, 0x09}),
                         [](const ::testing::TestParamInfo<ArmCase>& i) { return "Duplex" + name_of(i.param.duplex); });

// The receive handler's register accesses for one byte, and DISARMCOM's
// writes, in their documented order.
TEST_F(CommTest, RegisterAccessesOfTheReceiveHandlerAndOfDisarmcom) {
  RecordingBus bus{m};
  comm::Comm recorded{bus};
  // CTS, DSR and DCD on with RI off give 0x10 + 0x20 + 0x80 = 0xB0, the value DISARMCOM is
  // expected to write to MSR below.
  line.set_signals(pc::ModemSignals{true, true, false, true});
  // The byte comes 5 ms from now, after the port is armed and the log cleared, and well within the
  // 10 ms wait.
  line.deliver(world.now() + 5 * pc::kMillisecond, kByte38400, "Q");
  run([&](pc::Machine& mc) {
    recorded.SETCOM(kRate38400, 0, 1, 8, 2, 0);
    recorded.ARMCOM(0, com_buffer);
    bus.log.clear();
    mc.wait_for(10 * pc::kMillisecond);  // the program itself touches no register meanwhile
    // One byte costs four accesses: the cause from IIR, the line status, the byte itself, and the
    // end of interrupt to the controller. Reading RBR takes back the UART's request, so it comes
    // before the end of interrupt.
    EXPECT_EQ(bus.log, (std::vector<Access>{{false, 0x3FA, pc::IIR_RDA},
                                            {false, 0x3FD, pc::LSR_THRE | pc::LSR_TEMT | pc::LSR_DR},
                                            {false, 0x3F8, 'Q'},
                                            {true, 0x20, 0x20}}));
    bus.log.clear();
    recorded.DISARMCOM(0);
    // IRQ 4 is masked before the UART is switched off. 0x60 for LSR is THRE and TEMT alone, with
    // no data ready and no error left.
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{true, 0x21, 0xB8},  // IRQ 4 masked again
                                                 {true, 0x3F9, 0x00},
                                                 {true, 0x3FC, 0x00},
                                                 {true, 0x3FD, 0x60},
                                                 {true, 0x3FE, 0xB0}}));  // CTS, DSR, DCD; deltas cleared
  });
}

TEST_F(CommTest, SecondArmcomKeepsTheFirstBufferAndItsContents) {
  std::array<char, 16> other{};
  line.deliver(world.now() + pc::kMillisecond, kByte38400, "abc");
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    mc.wait_for(10 * pc::kMillisecond);
    comm.ARMCOM(0, other);
    // The count is in the high word, so this is three bytes waiting. Had the second ARMCOM begun a
    // new ring, the count would be 0.
    EXPECT_EQ(comm.BUFFERSTATUS(0), 3 * 65536 + 2);
    std::array<char, 3> got{};
    comm.RECVBLOCK(got, 3);
    EXPECT_EQ(std::string_view(got.data(), 3), "abc");
  });
  // Receiving took the bytes out of the count, not out of memory, so the ring still shows where
  // the handler put them.
  EXPECT_EQ(std::string_view(com_buffer.data(), 3), "abc");
  EXPECT_EQ(other, (std::array<char, 16>{}));
}

TEST_F(CommTest, DisarmvectAloneLeavesTheMarkerAndArmvectStartsAFreshRing) {
  std::array<char, 8> second{};
  line.deliver(world.now() + pc::kMillisecond, kByte38400, "ab");
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    mc.wait_for(5 * pc::kMillisecond);
    comm.DISARMVECT(0);
    EXPECT_EQ(comm.port_entry(0).receive_armed, 0);
    // MCR is cleared by hand so that a write by ARMPORT would show.
    mc.outb(0x3FC, 0);
    comm.ARMPORT(0);  // still marked armed: does nothing
    EXPECT_EQ(uart().mcr(), 0);
    comm.ARMVECT(0, second);
    // "ab" was never read, yet nothing is waiting: ARMVECT starts counting anew with the ring it
    // is given.
    EXPECT_EQ(comm.BUFFERSTATUS(0), 0);
    comm.DISARMCOM(0);
  });
}

// Two armed ports on one IRQ line (COM1 and COM3 on IRQ 4): both are served
// while either is armed, and the last to go restores the original vector.
TEST_F(CommTest, TwoArmedPortsShareOneIrqLine) {
  Sentinel old;
  // Larger than the 504 bytes COM3 gets, so the ring does not wrap and can be compared from its
  // start.
  std::array<char, 600> ring3{};
  std::string a, b;
  for (int i = 0; i < 500; ++i) {
    a.push_back(static_cast<char>('A' + i % 26));
    b.push_back(static_cast<char>('a' + i % 26));
  }
  const pc::Time t0 = world.now() + 10 * pc::kMillisecond;
  line.deliver(t0, kByte38400, a);
  // COM3 a little slower than COM1: their bytes meet at every phase.
  line3.deliver(t0, kByte38400 + 700, b);
  // Due 510 ms from the start, which falls in the second wait, when COM1 is already disarmed.
  line3.deliver(t0 + 500 * pc::kMillisecond, kByte38400, "late");
  run([&](pc::Machine& mc) {
    mc.setvect(kVectorCom1, old.handler());
    open_port(com_buffer, 0);
    open_port(ring3, 2);
    mc.wait_for(300 * pc::kMillisecond);
    EXPECT_EQ(comm.BUFFERSTATUS(0), 500 * 65536 + 2);
    EXPECT_EQ(comm.BUFFERSTATUS(2), 500 * 65536 + 2 + 8);
    // 0x1E covers overrun, parity, framing and break in the line status.
    EXPECT_EQ(comm.LINESTATUS(0) & 0x1E, 0);  // no overrun on either
    EXPECT_EQ(comm.LINESTATUS(2) & 0x1E, 0);
    comm.DISARMCOM(0);
    // COM3 still needs the handler, so disarming COM1 may neither restore the vector nor mask the
    // line.
    EXPECT_NE(mc.getvect(kVectorCom1), old.handler());
    EXPECT_EQ(mc.inb(pc::kPicMaskPort) & 0x10, 0);
    mc.wait_for(300 * pc::kMillisecond);
    EXPECT_EQ(count_of(comm.BUFFERSTATUS(2)), 504);  // COM3 still served
    comm.DISARMCOM(2);
    EXPECT_EQ(mc.getvect(kVectorCom1), old.handler());
    EXPECT_EQ(mc.inb(pc::kPicMaskPort) & 0x10, 0x10);
  });
  EXPECT_EQ(std::string_view(com_buffer.data(), 500), a);
  EXPECT_EQ(std::string_view(ring3.data(), 504), b + "late");
}

// Reprogramming the line of an armed port while bytes arrive loses and
// corrupts none of them (the divisor latch never hides RBR from the handler).
TEST_F(CommTest, SetcomOnAnArmedPortWhileBytesArrive) {
  std::string data;
  // 7 is odd, so the first 256 products modulo 256 take every byte value once, and a lost or
  // swapped byte shows in the comparison.
  for (int i = 0; i < 400; ++i) data.push_back(static_cast<char>(i * 7));
  // 400 bytes of ten bits at 38400 take about 104 ms, so the 120 ms of repeated SETCOM calls span
  // the whole delivery.
  const pc::Time t0 = world.now();
  line.deliver(t0 + pc::kMillisecond, kByte38400, data);
  run([&](pc::Machine& mc) {
    open_port(com_buffer);
    while (mc.now() < t0 + 120 * pc::kMillisecond) comm.SETCOM(kRate38400, 0, 1, 8, 2, 0);
    mc.wait_for(10 * pc::kMillisecond);
    EXPECT_EQ(count_of(comm.BUFFERSTATUS(0)), 400);
    comm.DISARMCOM(0);
  });
  EXPECT_EQ(std::string_view(com_buffer.data(), 400), data);
}

}  // namespace
}  // namespace comm_test
