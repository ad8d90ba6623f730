#include "pc/uart.h"

#include <gtest/gtest.h>

#include "pc/calendar.h"
#include "pc/com_ports.h"
#include "sim/world.h"
#include "support/scripted_serial.h"

namespace pc {
namespace {

using test_support::ScriptedSerial;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t RBR = kBase + UART_RBR, THR = kBase + UART_THR, DLL = kBase + UART_DLL,
                        DLM = kBase + UART_DLM, IER = kBase + UART_IER, IIR = kBase + UART_IIR,
                        LCR = kBase + UART_LCR, MCR = kBase + UART_MCR, LSR = kBase + UART_LSR,
                        MSR = kBase + UART_MSR, SCR = kBase + UART_SCR;

class UartTest : public ::testing::Test {
 protected:
  void program_line(Machine& mc, std::uint16_t divisor, std::uint8_t lcr) {
    mc.outb(LCR, LCR_DLAB);
    mc.outb(DLL, static_cast<std::uint8_t>(divisor & 0xFF));
    mc.outb(DLM, static_cast<std::uint8_t>(divisor >> 8));
    mc.outb(LCR, lcr);
  }
  // Busy-waits on LSR until all of `bits` are set; returns the time they were seen.
  Time wait_lsr(Machine& mc, std::uint8_t bits) {
    while ((mc.inb(LSR) & bits) != bits) {
    }
    return mc.now();
  }

  sim::World world{CivilDate{2026, 12, 20}, CivilTime{12, 0, 0, 0}};
  Machine& m = world.add_machine();
  ScriptedSerial device{m};
  Uart uart{m, kBase, 4, 1};
};

TEST_F(UartTest, MasterResetStateAndScratch) {
  world.run_program(m, [&](Machine& mc) {
    EXPECT_EQ(mc.inb(IER), 0x00);
    EXPECT_EQ(mc.inb(IIR), IIR_NO_INT);
    EXPECT_EQ(mc.inb(LCR), 0x00);
    EXPECT_EQ(mc.inb(MCR), 0x00);
    EXPECT_EQ(mc.inb(LSR), LSR_THRE | LSR_TEMT);
    EXPECT_EQ(mc.inb(MSR), 0x00);
    mc.outb(SCR, 0xA5);
    EXPECT_EQ(mc.inb(SCR), 0xA5);
    mc.outb(IER, 0xFF);
    EXPECT_EQ(mc.inb(IER), 0x0F);  // the upper four bits are always 0
  });
}

TEST_F(UartTest, DivisorLatchAndLineReportedOnceDlabIsOff) {
  uart.connect(&device);
  device.lines.clear();
  world.run_program(m, [&](Machine& mc) {
    mc.outb(IER, 0x05);
    program_line(mc, 0x0180, 0x1F);  // 384 = 300 baud, 8 data bits, 2 stop bits, even parity
    mc.outb(LCR, 0x1F | LCR_DLAB);
    EXPECT_EQ(mc.inb(DLL), 0x80);
    EXPECT_EQ(mc.inb(DLM), 0x01);
    mc.outb(LCR, 0x1F);
    EXPECT_EQ(mc.inb(IER), 0x05);  // the latch hid IER, it did not change it
  });
  ASSERT_EQ(device.lines.size(), 1u);  // nothing in between DLL and DLM
  const LineSettings& l = device.lines[0];
  EXPECT_EQ(l.divisor, 384);
  EXPECT_EQ(l.baud(), 300u);
  EXPECT_EQ(l.data_bits, 8);
  EXPECT_EQ(l.stop_bits, 2);
  EXPECT_EQ(l.parity, LineSettings::Parity::Even);
  EXPECT_EQ(uart.line(), l);
}

struct FrameCase {
  std::uint16_t divisor;
  std::uint8_t lcr;
  int frame_bits;
};

class UartFrameTest : public UartTest, public ::testing::WithParamInterface<FrameCase> {};

// THR and the shift register: the first byte moves on at once (THRE set,
// TEMT clear), the second waits in THR (THRE clear); each byte reaches the
// cable exactly one frame after the one before; TEMT sets with the last.
TEST_P(UartFrameTest, TwoBytesBackToBack) {
  const FrameCase c = GetParam();
  const Time latch = c.divisor ? c.divisor : 65536;  // the latch counts down from 0 through 65535
  const Time frame = static_cast<Time>(c.frame_bits) * latch * kSecond / 115200;
  uart.connect(&device);
  Time start = 0, temt_seen = 0;
  world.run_program(m, [&](Machine& mc) {
    program_line(mc, c.divisor, c.lcr);
    mc.outb(THR, 'A');
    start = mc.now();
    EXPECT_EQ(mc.inb(LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE);
    mc.outb(THR, 'B');
    EXPECT_EQ(mc.inb(LSR) & (LSR_THRE | LSR_TEMT), 0);
    temt_seen = wait_lsr(mc, LSR_TEMT);
  });
  EXPECT_EQ(uart.frame_time(), frame);
  ASSERT_EQ(device.sent.size(), 2u);
  EXPECT_EQ(device.sent_text(), "AB");
  // Handed over at the first poll point at or after the end of each frame.
  EXPECT_GE(device.sent[0].at, start + frame);
  EXPECT_LT(device.sent[0].at, start + frame + 10 * kMicrosecond);
  EXPECT_GE(device.sent[1].at, start + 2 * frame);
  EXPECT_LT(device.sent[1].at, start + 2 * frame + 10 * kMicrosecond);
  EXPECT_GE(temt_seen, start + 2 * frame);
  EXPECT_LT(temt_seen, start + 2 * frame + 200 * kMicrosecond);  // an idle machine skips to the end exactly
}

INSTANTIATE_TEST_SUITE_P(Frames, UartFrameTest,
                         ::testing::Values(FrameCase{3, 0x03, 10},      // 38400 8N1
                                           FrameCase{12, 0x1B, 11},     // 9600 8E1
                                           FrameCase{96, 0x1E, 11},     // 1200 7E2
                                           FrameCase{2304, 0x07, 11},   // 50 8N2
                                           FrameCase{48, 0x00, 7},      // 2400 5N1
                                           FrameCase{0, 0x03, 10}));    // about 1.76 baud 8N1

TEST_F(UartTest, ReceiveOverrunAndErrorsClearedByReadingLsr) {
  uart.connect(&device);
  const Time t0 = world.now();
  device.deliver(t0 + kMillisecond, kMillisecond, "xy");
  device.deliver_byte(t0 + 5 * kMillisecond, ReceivedByte{'p', true, false, false});
  device.deliver_byte(t0 + 7 * kMillisecond, ReceivedByte{'f', false, true, false});
  device.deliver_byte(t0 + 9 * kMillisecond, ReceivedByte{'b', false, false, true});
  world.run_program(m, [&](Machine& mc) {
    mc.wait_for(3 * kMillisecond);
    EXPECT_EQ(mc.inb(LSR), LSR_THRE | LSR_TEMT | LSR_DR | LSR_OE);  // y arrived before x was read
    EXPECT_EQ(mc.inb(LSR), LSR_THRE | LSR_TEMT | LSR_DR);           // OE cleared by the read
    EXPECT_EQ(mc.inb(RBR), 'y');
    EXPECT_EQ(mc.inb(LSR) & LSR_DR, 0);
    struct Expect {
      std::uint8_t error;
      std::uint8_t byte;
    };
    for (const Expect e : {Expect{LSR_PE, 'p'}, Expect{LSR_FE, 'f'}, Expect{LSR_BI, 0}}) {
      while ((uart.lsr() & LSR_DR) == 0) mc.poll();
      EXPECT_EQ(mc.inb(LSR) & (LSR_ERRORS | LSR_DR), e.error | LSR_DR);
      EXPECT_EQ(mc.inb(RBR), e.byte);
      EXPECT_EQ(mc.inb(LSR) & LSR_ERRORS, 0);
    }
  });
}

// IIR gives the highest-priority source; each is cleared by its own action.
TEST_F(UartTest, InterruptIdentificationPriorities) {
  uart.connect(&device);
  device.deliver_byte(world.now() + kMillisecond, ReceivedByte{'e', false, true, false});
  device.signals_at(world.now() + kMillisecond, ModemSignals{true, false, false, false});
  world.run_program(m, [&](Machine& mc) {
    mc.wait_for(2 * kMillisecond);
    mc.outb(IER, IER_ERBFI | IER_ETBEI | IER_ELSI | IER_EDSSI);
    EXPECT_EQ(mc.inb(IIR), IIR_RLS);
    mc.inb(LSR);
    EXPECT_EQ(mc.inb(IIR), IIR_RDA);
    mc.inb(RBR);
    EXPECT_EQ(mc.inb(IIR), IIR_THRE);  // reading IIR with THRE as its source clears it
    EXPECT_EQ(mc.inb(IIR), IIR_MSR);
    EXPECT_EQ(mc.inb(MSR), MSR_DCTS | MSR_CTS);
    EXPECT_EQ(mc.inb(IIR), IIR_NO_INT);
    mc.outb(THR, 'z');  // THR empties into the shift register at once: THRE again
    EXPECT_EQ(mc.inb(IIR), IIR_THRE);
  });
}

TEST_F(UartTest, Out2GatesTheRequestLineToThePic) {
  uart.connect(&device);
  device.deliver(world.now() + kMillisecond, kMillisecond, "ab");
  world.run_program(m, [&](Machine& mc) {
    mc.outb(kPicMaskPort, 0xFF);  // masked: the request stays latched, nothing is delivered
    mc.outb(IER, IER_ERBFI);
    mc.wait_for(kMillisecond + kMillisecond / 2);
    EXPECT_FALSE(uart.irq_line());
    EXPECT_EQ(mc.pic().irr() & 0x10, 0);
    mc.outb(MCR, MCR_OUT2);
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(mc.pic().irr() & 0x10, 0x10);
    mc.inb(RBR);
    EXPECT_FALSE(uart.irq_line());
  });
}

TEST_F(UartTest, ModemStatusDeltasClearedByARead) {
  uart.connect(&device);
  const Time t0 = world.now();
  device.signals_at(t0 + kMillisecond, ModemSignals{true, true, true, true});
  device.signals_at(t0 + 3 * kMillisecond, ModemSignals{true, true, false, false});
  world.run_program(m, [&](Machine& mc) {
    mc.wait_for(2 * kMillisecond);
    EXPECT_EQ(mc.inb(MSR), 0xF0 | MSR_DCTS | MSR_DDSR | MSR_DDCD);  // RI rising is no delta
    EXPECT_EQ(mc.inb(MSR), 0xF0);
    mc.wait_for(2 * kMillisecond);
    EXPECT_EQ(mc.inb(MSR), MSR_CTS | MSR_DSR | MSR_TERI | MSR_DDCD);
    EXPECT_EQ(mc.inb(MSR), MSR_CTS | MSR_DSR);
  });
}

TEST_F(UartTest, ControlAndBreakReachTheCable) {
  uart.connect(&device);
  world.run_program(m, [&](Machine& mc) {
    mc.outb(MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    mc.outb(MCR, MCR_DTR | MCR_RTS | MCR_OUT2);  // no change, not reported again
    mc.outb(LCR, 0x03 | LCR_SBRK);
    mc.outb(LCR, 0x03);
    mc.outb(MCR, 0);
  });
  ASSERT_EQ(device.controls.size(), 3u);  // the state at connection, then two changes
  EXPECT_EQ(device.controls[1].control, (ModemControl{true, true, false, true}));
  EXPECT_EQ(device.controls[2].control, ModemControl{});
  ASSERT_EQ(device.breaks.size(), 3u);
  EXPECT_TRUE(device.breaks[1].on);
  EXPECT_FALSE(device.breaks[2].on);
}

// Loop-back: the shift register feeds the receiver, the MSR inputs follow
// the MCR outputs, the cable sees no byte and inactive outputs, and the PC's
// OUT2 gate keeps the interrupt from the 8259.
TEST_F(UartTest, LoopBack) {
  uart.connect(&device);
  device.set_signals(ModemSignals{true, true, true, true});
  device.deliver(world.now() + kMillisecond, kMillisecond, "c");  // ignored: input disconnected
  world.run_program(m, [&](Machine& mc) {
    program_line(mc, 3, 0x03);
    mc.outb(IER, IER_ERBFI);
    mc.inb(MSR);
    mc.outb(MCR, MCR_LOOP | MCR_DTR | MCR_OUT2);
    EXPECT_EQ(mc.inb(MSR), MSR_DSR | MSR_DCD | MSR_DCTS | MSR_TERI);  // CTS and RI fell
    EXPECT_EQ(device.control(), ModemControl{});  // the cable sees inactive outputs
    mc.outb(THR, 0x5A);
    wait_lsr(mc, LSR_DR);
    EXPECT_EQ(mc.inb(IIR), IIR_RDA);
    EXPECT_FALSE(uart.irq_line());
    EXPECT_EQ(mc.inb(RBR), 0x5A);
    mc.wait_for(3 * kMillisecond);
    EXPECT_EQ(mc.inb(LSR) & LSR_DR, 0);
    mc.outb(MCR, MCR_OUT2);  // back to the cable: CTS, DSR, RI, DCD all on again
    EXPECT_EQ(mc.inb(MSR), 0xF0 | MSR_DCTS);
  });
  EXPECT_TRUE(device.sent.empty());
  EXPECT_EQ(device.control(), (ModemControl{false, false, false, true}));
}

// A device on the cable whose plans change with what the UART tells it, and
// which does not tell the machine itself (as the modem does not): it answers
// each call over the cable with a byte `delay` later.
class Answerer final : public SerialDevice, public Device {
 public:
  Answerer(Machine& machine, Time delay) : machine_(machine), delay_(delay) { machine_.add_device(this); }
  ~Answerer() override { machine_.remove_device(this); }

  void attach(SerialPort* port) override { port_ = port; }
  void transmit(std::uint8_t) override { plan(); }
  void set_control(const ModemControl&) override { plan(); }
  void set_break(bool) override { plan(); }
  void set_line(const LineSettings&) override { plan(); }

  void advance(Time now) override {
    if (now < due_) return;
    due_ = kNever;
    if (port_) port_->receive(ReceivedByte{0x55});
  }
  Time next_event() const override { return due_; }

 private:
  void plan() { due_ = machine_.now() + delay_; }

  Machine& machine_;
  Time delay_;
  SerialPort* port_ = nullptr;
  Time due_ = kNever;
};

// The machine keeps what its devices said of their next events between bus
// accesses; every call the UART makes over the cable (and the end of every
// byte it shifts out) makes it ask again, so an idle program that only reads
// LSR still meets the device's answer on time, not at the next timer tick.
TEST(UartCable, TheDevicesPlansAfterACallOverTheCableAreKept) {
  struct Case {
    const char* what;
    void (*call)(Machine&);
    bool once_sent;  // the device hears of it once the byte has left the shift register
  };
  const Case cases[] = {
      {"DTR on", [](Machine& mc) { mc.outb(MCR, MCR_DTR); }, false},
      {"break on", [](Machine& mc) { mc.outb(LCR, 0x03 | LCR_SBRK); }, false},
      {"a new line", [](Machine& mc) { mc.outb(LCR, 0x07); }, false},
      {"a byte sent", [](Machine& mc) { mc.outb(THR, 0x41); }, true},
  };
  constexpr Time kDelay = 3 * kMillisecond;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::World world{CivilDate{2026, 12, 20}, CivilTime{12, 0, 0, 0}};
    Machine& m = world.add_machine();
    Answerer device{m, kDelay};
    Uart uart{m, kBase, 4, 1};
    uart.connect(&device);
    world.run_program(m, [&](Machine& mc) {
      mc.outb(LCR, 0x03);
      for (int i = 0; i < 1000; ++i) mc.inb(LSR);  // long idle: the machine skips ahead
      while (mc.inb(LSR) & LSR_DR) mc.inb(RBR);
      const Time start = mc.now();
      c.call(mc);
      const Time due = start + kDelay + (c.once_sent ? uart.frame_time() : 0);
      while (!(mc.inb(LSR) & LSR_DR)) {
      }
      EXPECT_GE(mc.now(), due);
      EXPECT_LT(mc.now(), due + 100 * kMicrosecond);
    });
  }
}

TEST(ComPorts, PresentAbsentAndSharedLines) {
  sim::World world{CivilDate{2026, 12, 20}, CivilTime{12, 0, 0, 0}};
  Machine& m = world.add_machine();
  ScriptedSerial modem{m};
  ComPorts ports{m, {{{true, &modem}, {false}, {true}, {false}}}};
  EXPECT_TRUE(ports.present(0));
  EXPECT_FALSE(ports.present(1));
  EXPECT_TRUE(ports.present(2));
  EXPECT_EQ(ports.uart(4), nullptr);
  EXPECT_EQ(ports.uart(0)->device(), &modem);
  EXPECT_EQ(ports.uart(2)->irq(), 4);
  world.run_program(m, [&](Machine& mc) {
    EXPECT_EQ(mc.inb(0x2FD), 0xFF);  // absent COM2 reads FFh
    EXPECT_EQ(mc.inb(0x3FD), LSR_THRE | LSR_TEMT);
    EXPECT_EQ(mc.inb(0x3ED), LSR_THRE | LSR_TEMT);
    mc.outb(kPicMaskPort, 0xFF);
    // COM1 and COM3 both raise IRQ 4: one edge while either is high.
    mc.outb(0x3F9, IER_ETBEI);
    mc.outb(0x3FC, MCR_OUT2);
    mc.outb(0x3E9, IER_ETBEI);
    mc.outb(0x3EC, MCR_OUT2);
    EXPECT_TRUE(ports.uart(0)->irq_line());
    EXPECT_TRUE(ports.uart(2)->irq_line());
    mc.inb(0x3FA);  // clears COM1's THRE interrupt; COM3 still holds the line
    EXPECT_FALSE(ports.uart(0)->irq_line());
    EXPECT_EQ(mc.pic().irr() & 0x10, 0x10);
  });
}

// The firmware's line on every present port before the program touches it:
// divisor 48 (2400 baud at 1.8432 MHz) and 8N1 read back through the bus,
// the rest as the chip's reset; the device on the cable is told that line
// and never the reset divisor.
TEST(ComPorts, PowerUpAtTheFirmwaresLine) {
  sim::World world{CivilDate{2026, 12, 20}, CivilTime{12, 0, 0, 0}};
  Machine& m = world.add_machine();
  ScriptedSerial modem{m};
  ComPorts ports{m, {{{true, &modem}, {true}, {false}, {true}}}};
  ASSERT_EQ(modem.lines.size(), 1u);
  EXPECT_EQ(modem.lines[0], (LineSettings{48, 8, 1, LineSettings::Parity::None}));
  EXPECT_EQ(modem.lines[0].baud(), 2400u);
  EXPECT_EQ(ports.uart(0)->frame_time(), 10 * kSecond / 2400);
  world.run_program(m, [&](Machine& mc) {
    for (const int i : {0, 1, 3}) {
      SCOPED_TRACE(i);
      const std::uint16_t base = ComPorts::kBases[static_cast<std::size_t>(i)];
      EXPECT_EQ(mc.inb(base + UART_LCR), 0x03);
      EXPECT_EQ(mc.inb(base + UART_IER), 0x00);
      EXPECT_EQ(mc.inb(base + UART_IIR), IIR_NO_INT);
      EXPECT_EQ(mc.inb(base + UART_MCR), 0x00);
      EXPECT_EQ(mc.inb(base + UART_LSR), LSR_THRE | LSR_TEMT);
      mc.outb(base + UART_LCR, 0x03 | LCR_DLAB);
      EXPECT_EQ(mc.inb(base + UART_DLL), 48);
      EXPECT_EQ(mc.inb(base + UART_DLM), 0);
      mc.outb(base + UART_LCR, 0x03);
    }
  });
  EXPECT_EQ(modem.lines.size(), 1u);  // reading the latch back changed nothing
}

}  // namespace
}  // namespace pc
