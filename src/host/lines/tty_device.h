#pragma once
// A UART passed through to a serial device of the host (a tty): a station on
// it drives a real modem.
//
//   speed and format  the divisor and LCR as the UART reports them (set_line)
//                     become the tty's termios: the nearest standard speed,
//                     5-8 data bits, 1 or 2 stop bits, parity none, odd,
//                     even, mark or space; raw mode, no flow control by the
//                     driver.
//   DTR, RTS          follow MCR (TIOCMBIS / TIOCMBIC).
//   break             TIOCSBRK / TIOCCBRK.
//   CTS DSR RI DCD    read with TIOCMGET at the pumps. A tty without modem
//                     lines (a pseudo-terminal, a three-wire adapter) reports
//                     CTS, DSR and DCD on, RI off.
//   received bytes    read at the pumps and delivered to the UART one
//                     character time apart at the line's speed; parity and
//                     framing errors and breaks, as the driver marks them
//                     (PARMRK), arrive flagged.
//
// The device is pumped by the wall clockwork on the machine's thread; nothing
// here blocks.
#include <termios.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "host/pump.h"
#include "pc/device.h"
#include "pc/serial_device.h"
#include "pc/time.h"

namespace host {

// The standard termios speed nearest to `baud`, and back.
speed_t termios_speed(std::uint32_t baud);
std::uint32_t baud_of(speed_t speed);
// A line's speed and format put into a termios (raw mode), and read back.
void apply_line(termios& t, const pc::LineSettings& line);
pc::LineSettings line_of(const termios& t);

class TtyDevice final : public pc::SerialDevice, public pc::Device, public Pump {
 public:
  using Clock = std::function<pc::Time()>;

  // Opens the tty; throws std::runtime_error when it cannot.
  TtyDevice(const std::string& path, Clock clock);
  ~TtyDevice() override;
  TtyDevice(const TtyDevice&) = delete;
  TtyDevice& operator=(const TtyDevice&) = delete;

  // Called when bytes or signals came in (a machine's reschedule()).
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
  const std::string& path() const { return path_; }

  // --- pc::SerialDevice -------------------------------------------------------
  void attach(pc::SerialPort* port) override;
  void transmit(std::uint8_t byte) override;
  void set_control(const pc::ModemControl& control) override;
  void set_break(bool on) override;
  void set_line(const pc::LineSettings& line) override;

  // --- pc::Device -------------------------------------------------------------
  void advance(pc::Time now) override;
  pc::Time next_event() const override;

  // --- Pump -------------------------------------------------------------------
  // None once the device has hung up: it would stay readable for ever.
  std::vector<int> fds() const override { return hung_up_ ? std::vector<int>{} : std::vector<int>{fd_}; }
  bool pump(pc::Time now) override;

 private:
  void take_input(std::uint8_t byte, pc::Time now);
  bool poll_signals();
  void flush();
  pc::Time char_time() const;

  std::string path_;
  Clock clock_;
  int fd_ = -1;
  pc::SerialPort* port_ = nullptr;
  std::function<void()> wake_;
  pc::LineSettings line_;
  pc::ModemSignals signals_{true, true, false, true};
  bool has_modem_lines_ = true;
  bool hung_up_ = false;  // reading failed (EIO): the device is gone
  pc::Time last_signal_poll_ = 0;
  // PARMRK marking: 0 = plain, 1 = after FFh, 2 = after FFh 00h.
  int mark_ = 0;
  std::deque<pc::ReceivedByte> in_;
  pc::Time next_delivery_ = 0;
  std::string out_;
};

}  // namespace host
