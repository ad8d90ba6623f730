#pragma once
// The serial cable. On one end a UART (the PC's side), on the other whatever
// hangs on the line: an emulated modem, a real tty, a scripted test device.
//
//   UART -> device: bytes as they finish leaving the shift register, the
//                   modem-control outputs (DTR, RTS, OUT1, OUT2), break, and
//                   the line speed and format as programmed.
//   device -> UART: received bytes (with their line errors) and the
//                   modem-status inputs (CTS, DSR, RI, DCD).
//
// Neither side knows what the other is. A device paces the bytes it delivers
// itself (one character time per byte at the line's speed); the UART flags an
// overrun when a byte arrives before the last one was read.
#include <cstdint>

namespace pc {

struct LineSettings {
  std::uint16_t divisor = 0;  // 115200 / divisor baud; 0: the chip's reset value (the UART counts 65536)
  int data_bits = 8;          // 5-8
  int stop_bits = 1;          // 1 or 2
  enum class Parity { None, Odd, Even, Mark, Space } parity = Parity::None;

  std::uint32_t baud() const { return divisor ? 115200u / divisor : 0; }
  // Bits per character on the wire: start, data, parity, stop.
  int frame_bits() const { return 1 + data_bits + (parity == Parity::None ? 0 : 1) + stop_bits; }
  bool operator==(const LineSettings&) const = default;
};

struct ModemControl {
  bool dtr = false;
  bool rts = false;
  bool out1 = false;
  bool out2 = false;
  bool operator==(const ModemControl&) const = default;
};

struct ModemSignals {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const ModemSignals&) const = default;
};

struct ReceivedByte {
  std::uint8_t value = 0;
  bool parity_error = false;
  bool framing_error = false;
  bool break_condition = false;
};

// The UART's end of the cable, as the device sees it.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual void receive(const ReceivedByte& byte) = 0;
  virtual void set_signals(const ModemSignals& signals) = 0;
  // The line as the UART has programmed it, for a device that needs the speed.
  virtual LineSettings line() const = 0;
};

// The device's end of the cable, as the UART sees it.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Connects the device to a UART (nullptr disconnects). The device should
  // report its current signals to the port at once.
  virtual void attach(SerialPort* port) = 0;
  virtual void transmit(std::uint8_t byte) = 0;
  virtual void set_control(const ModemControl& control) = 0;
  virtual void set_break(bool on) = 0;
  virtual void set_line(const LineSettings& line) = 0;
};

}  // namespace pc
