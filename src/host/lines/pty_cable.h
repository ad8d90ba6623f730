#pragma once
// A pseudo-terminal as the cable of an emulated modem (kestrel-modem): the
// modem's side is the pty's master, and any program that talks to a modem
// opens the terminal side (path()) as it would a serial port. The terminal
// side is held open here too, so the master never sees a hang-up between two
// programs and the terminal side's settings stay; whether a program has it
// open is counted from the opens and closes the kernel reports for it
// (inotify: one open and one close for each open file, however it is shared
// by fork and dup). The terminal side's speed (as its program sets it) is
// the line's speed. A pty has no modem lines: the modem's signals go
// nowhere; DTR is that speed, as termios has it (0, B0, is DTR off), while a
// program has the pty open; and in place of CTS the program's output can be
// suspended (hold()), so its writes wait as they would on a serial line
// whose modem holds CTS off.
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
  int opens_fd() const { return opens_; }  // to wait on for programs opening and closing the pty
  bool has_output() const { return !out_.empty(); }

  // Takes in the opens and closes reported since the last call.
  void take_opens();
  // Whether a program has the pty open.
  bool attached() const { return open_files_ > 0; }
  // The last program has gone: what the modem said that it did not read
  // is dropped, as a serial port's buffers are on its last close. While no
  // program has the pty open, what the modem says goes nowhere.
  void detach();

  void receive(const pc::ReceivedByte& byte) override;
  void set_signals(const pc::ModemSignals&) override {}
  pc::LineSettings line() const override;

  // Takes in what the program wrote as soon as the pty has it, up to
  // kReadBound not yet taken by the modem. A program that flushes its
  // output right after writing (tcdrain waits for nothing on a pty) loses
  // what the kernel had not yet handed over; what it had survives.
  void read();
  bool may_read() const { return typed_.size() < kReadBound; }
  static constexpr std::size_t kReadBound = 4096;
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
  int opens_ = -1;
  int open_files_ = 0;
  std::string path_;
  std::string out_;
  std::string typed_;
  bool held_ = false;
};

}  // namespace host
