#pragma once
// A pseudo-terminal as the cable of an emulated modem (kestrel-modem): the
// modem's side is the pty's master, and any program that talks to a modem
// opens the terminal side (path()) as it would a serial port. The terminal
// side is held open here too, so the master never sees a hang-up between two
// programs. A pty has no modem lines: the modem's signals go nowhere, and the
// terminal side's speed (as its program sets it) is the line's speed.
#include <string>

#include "pc/serial_device.h"

namespace host {

class PtyCable final : public pc::SerialPort {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be made.
  PtyCable();
  ~PtyCable() override;
  PtyCable(const PtyCable&) = delete;
  PtyCable& operator=(const PtyCable&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return master_; }  // to wait on for what the program writes
  bool has_output() const { return !out_.empty(); }

  void receive(const pc::ReceivedByte& byte) override;
  void set_signals(const pc::ModemSignals&) override {}
  pc::LineSettings line() const override;

  // What the program wrote, or nothing.
  std::string read();
  // Hands the program what the modem said, as much as the pty takes now.
  void flush();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string out_;
};

}  // namespace host
