#pragma once
// A pseudo-terminal as the cable of an emulated modem (kestrel-modem): the
// modem's side is the pty's master, and any program that talks to a modem
// opens the terminal side (path()) as it would a serial port. The terminal
// side is held open here too, so the master never sees a hang-up between two
// programs. The terminal side's speed (as its program sets it) is the line's
// speed. A pty has no modem lines: the modem's signals go nowhere; DTR is
// that speed, as termios has it (0, B0, is DTR off); and in place of CTS the
// program's output can be suspended (hold()), so its writes wait as they
// would on a serial line whose modem holds CTS off.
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

  // Takes in some of what the program wrote (a read's worth), but only
  // once typed() is empty: the modem has taken all that was read before.
  void read();
  bool may_read() const { return typed_.empty(); }
  // What the program wrote that the modem has not taken yet.
  std::string& typed() { return typed_; }
  // Suspends or resumes the program's output. While held it is suspended
  // again at every call: a program whose terminal takes XON (IXON) may
  // resume it itself on a byte from the far end.
  void hold(bool on);
  // DTR as the program sets it: off while the terminal's speed is 0.
  bool dtr() const;
  // Hands the program what the modem said, as much as the pty takes now.
  void flush();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string out_;
  std::string typed_;
  bool held_ = false;
};

}  // namespace host
