// The modem on the cable of the UART model, driven the way the station drives
// it: every command line and pause of its modem dialogue, through the UART's
// registers, between two machines on the exchange.
#include <gtest/gtest.h>

#include <string>

#include "modem/exchange.h"
#include "modem/modem.h"
#include "pc/com_ports.h"
#include "pc/uart.h"
#include "sim/world.h"

namespace {

using pc::kSecond;
using pc::Time;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrDcd = 0x80;

// A machine with COM1 and an emulated modem on it.
struct Station {
  Station(sim::World& world, modem::Exchange& exchange, const std::string& number)
      : machine(world.add_machine()),
        modem([this] { return machine.now(); }, exchange.add_line(number, machine)),
        ports(machine, {pc::ComPortConfig{true, &modem}, {}, {}, {}}) {
    machine.add_device(&modem);
  }
  ~Station() { machine.remove_device(&modem); }

  // Polled serial I/O, reading every byte as it arrives (as the receive
  // interrupt would).
  std::uint8_t poll() {
    const std::uint8_t lsr = machine.inb(kBase + pc::UART_LSR);
    if (lsr & pc::LSR_OE) ++overruns;
    if (lsr & pc::LSR_DR) received += static_cast<char>(machine.inb(kBase + pc::UART_RBR));
    return lsr;
  }
  void open(std::uint16_t divisor) {
    machine.outb(kBase + pc::UART_LCR, pc::LCR_DLAB);
    machine.outb(kBase + pc::UART_DLL, static_cast<std::uint8_t>(divisor));
    machine.outb(kBase + pc::UART_DLM, static_cast<std::uint8_t>(divisor >> 8));
    machine.outb(kBase + pc::UART_LCR, 0x03);  // 8 data bits, no parity, 1 stop bit
    machine.outb(kBase + pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
  }
  void send(const std::string& s) {
    for (char c : s) {
      while (!(poll() & pc::LSR_THRE)) {
      }
      machine.outb(kBase + pc::UART_THR, static_cast<std::uint8_t>(c));
    }
    while (!(poll() & pc::LSR_TEMT)) {
    }
  }
  void pause(Time t) {
    const Time end = machine.now() + t;
    while (machine.now() < end) poll();
  }
  // "pause, +++, pause" and a command line: every return to command state.
  void command(const std::string& line, Time guard = 2 * kSecond) {
    pause(guard);
    send("+++");
    pause(guard);
    send(line);
  }
  std::uint8_t msr() { return machine.inb(kBase + pc::UART_MSR); }
  // Waits for DCD as the station's dialling does: while DSR is on and DCD
  // off, for up to `limit`.
  bool wait_carrier(Time limit) {
    const Time end = machine.now() + limit;
    while (machine.now() < end) {
      poll();
      const std::uint8_t s = msr();
      if (!(s & kMsrDsr)) return false;
      if (s & kMsrDcd) return true;
    }
    return false;
  }
  bool wait_for(const std::string& needle, Time limit) {
    const Time end = machine.now() + limit;
    while (machine.now() < end)
      if (poll(), received.find(needle) != std::string::npos) return true;
    return false;
  }

  pc::Machine& machine;
  modem::Modem modem;
  pc::ComPorts ports;
  std::string received;
  int overruns = 0;
};

TEST(UartModem, TheStationsWholeModemDialogueWorks) {
  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
  modem::Exchange exchange(world);
  Station a(world, exchange, "5551000");
  Station b(world, exchange, "5552000");
  bool a_done = false, b_done = false;

  // a: the caller with a file to send; it waits to be called back.
  world.start(a.machine, [&](pc::Machine&) {
    a.open(48);  // 2400
    EXPECT_TRUE(a.msr() & kMsrDsr);
    a.command("AT&F E0 V1 &C1 &D2 H\r\n");
    a.pause(kSecond);
    a.command("AT S0=0 DT5552000\r\n", 2100 * pc::kMillisecond);
    ASSERT_TRUE(a.wait_carrier(25 * kSecond));
    a.send("\x15");  // the send request
    ASSERT_TRUE(a.wait_for("ID=\r", 10 * kSecond));
    a.send("ID=STATION A\r");
    a.command("AT S0=1 H\r\n");  // hang up; answer the call back on the first ring
    a.received.clear();
    ASSERT_TRUE(a.wait_carrier(65 * kSecond));
    ASSERT_TRUE(a.wait_for("\x02", 10 * kSecond));
    a.send("\x02");
    // b closes its port at the end: a loses the carrier.
    const Time end = a.machine.now() + 30 * kSecond;
    while (a.machine.now() < end && (a.msr() & kMsrDcd)) a.poll();
    EXPECT_FALSE(a.msr() & kMsrDcd);
    a_done = true;
  });

  // b: answers by itself, asks who calls, hangs up and calls back.
  world.start(b.machine, [&](pc::Machine&) {
    b.open(12);  // 9600
    b.command("ATZ S0=1 H \r\n");
    b.received.clear();
    ASSERT_TRUE(b.wait_for("\x15", 60 * kSecond));
    EXPECT_TRUE(b.msr() & kMsrDcd);
    EXPECT_NE(b.received.find("CONNECT 2400"), std::string::npos);
    b.send("ID=\r");
    ASSERT_TRUE(b.wait_for("ID=STATION A\r", 10 * kSecond));
    b.command("AT H \r\n");
    b.pause(2500 * pc::kMillisecond);
    EXPECT_FALSE(b.msr() & kMsrDcd);
    b.command("AT S0=0 DT5551000\r\n", 2100 * pc::kMillisecond);
    ASSERT_TRUE(b.wait_carrier(25 * kSecond));
    b.received.clear();
    for (int i = 0; i < 10 && b.received.find('\x02') == std::string::npos; ++i) {
      b.pause(2 * kSecond);
      b.send("\x02");
    }
    EXPECT_NE(b.received.find('\x02'), std::string::npos);
    b.command("AT H0 S0=0 \r\n", 2100 * pc::kMillisecond);  // CLOSEP
    b.machine.outb(kBase + pc::UART_MCR, 0);                // DISARMCOM drops DTR
    b.pause(kSecond);
    EXPECT_FALSE(b.msr() & kMsrDcd);
    b_done = true;
  });

  ASSERT_TRUE(world.run_until_done(300 * kSecond));
  EXPECT_TRUE(a_done);
  EXPECT_TRUE(b_done);
  EXPECT_EQ(a.overruns, 0);
  EXPECT_EQ(b.overruns, 0);
  EXPECT_EQ(a.modem.state(), modem::Modem::State::Command);
  EXPECT_EQ(b.modem.registers()[modem::sreg::kAutoAnswerRings], 0);
}

}  // namespace
