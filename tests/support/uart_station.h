#pragma once
// A simulated station's machine (sim/modem_machine.h: COM1 with an emulated
// modem on the exchange) and the polled serial I/O a test or benchmark
// program uses on it: the station's modem dialogue through the UART model's
// registers.
#include <string>

#include "pc/uart.h"
#include "sim/modem_machine.h"

namespace test_support {

using pc::kSecond;
using pc::Time;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrDcd = 0x80;

struct UartStation {
  UartStation(sim::World& world, sim::Exchange& exchange, const std::string& number)
      : station(world, exchange, {.number = number}) {}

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

  sim::ModemMachine station;
  pc::Machine& machine = station.machine();
  modem::Modem& modem = station.modem();
  std::string received;
  int overruns = 0;
};

}  // namespace test_support
