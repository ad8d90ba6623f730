#pragma once
// The serial ports of a PC: up to four 8250 UARTs at the standard bases
// (COM1 3F8h IRQ 4, COM2 2F8h IRQ 3, COM3 3E8h IRQ 4, COM4 2E8h IRQ 3), each
// present or absent as the machine is configured, each with a SerialDevice or
// nothing on its cable. An absent port leaves its I/O range unmapped, so it
// reads FFh.
//
// Power-up. A PC's firmware programs every serial port it finds before any
// program runs, so a program that never sets a port up still finds it at the
// firmware's line: 2400 baud, 8 data bits, no parity, 1 stop bit. The ports
// start so; the rest of each UART (IER, MCR, the status registers) is as the
// chip's master reset leaves it. (The UART model itself starts at its reset
// state, divisor 0, as the chip does.)
//
// Lifetime: a ComPorts lives no longer than its machine; a device hung on a
// port lives at least as long as it stays connected (the UART detaches it when
// the ComPorts goes).
#include <array>
#include <cstdint>
#include <memory>

#include "pc/serial_device.h"
#include "pc/uart.h"

namespace pc {

class Machine;

struct ComPortConfig {
  bool present = false;
  SerialDevice* device = nullptr;  // what hangs on the cable, or nothing
};

class ComPorts {
 public:
  static constexpr int kCount = 4;
  static constexpr std::array<std::uint16_t, kCount> kBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static constexpr std::array<int, kCount> kIrqs{4, 3, 4, 3};
  // The line the firmware leaves each port at.
  static constexpr std::uint32_t kPowerUpBaud = 2400;
  static constexpr std::uint16_t kPowerUpDivisor = kUartBaudClock / kPowerUpBaud;
  static constexpr std::uint8_t kPowerUpLineControl = 0x03;  // LCR_WLS: 8 data bits, 1 stop bit, no parity

  // Index 0 is COM1. Each UART drives its request line as its own source, so
  // COM1 and COM3 can share IRQ 4 (and COM2 and COM4 IRQ 3).
  ComPorts(Machine& machine, const std::array<ComPortConfig, kCount>& config);
  ~ComPorts();
  ComPorts(const ComPorts&) = delete;
  ComPorts& operator=(const ComPorts&) = delete;

  // The UART of port `index` (0-3), or nullptr when absent or out of range.
  Uart* uart(int index) const;
  bool present(int index) const { return uart(index) != nullptr; }
  // Hangs a device (or nothing) on a present port's cable; ignored for an
  // absent one.
  void connect(int index, SerialDevice* device);

 private:
  std::array<std::unique_ptr<Uart>, kCount> uarts_;
};

}  // namespace pc
