#pragma once
// The terminal session of the process: a UTF-8 locale, curses for output,
// the terminal in raw mode (so Ctrl-C arrives as 03h and Ctrl-\ as 1Ch), and
// extended keys asked for (CSI > 4;1 m), so that Ctrl-Enter and Ctrl-Esc
// arrive as keys of their own. The destructor puts everything back; the
// session is made and ended on the thread that draws. One at a time per
// process: the terminal is the process's.
#include <signal.h>

#include <string>
#include <vector>

#include "host/terminal/key_decoder.h"

namespace host {

class Terminal {
 public:
  // Throws std::runtime_error when standard input or output is not a
  // terminal, no UTF-8 locale can be had or the terminal cannot be set up.
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Where the keys come from (read raw, not through curses).
  int input_fd() const;
  // The key sequences the terminal's description names (see terminfo_keys()).
  std::vector<KeySequence> key_sequences() const;
  // Whether the terminal changed size since the last call.
  bool take_resize();
  void bell();

  static constexpr const char* kExtendedKeysOn = "\x1b[>4;1m";
  static constexpr const char* kExtendedKeysOff = "\x1b[>4;0m";

 private:
  std::string previous_locale_;
  struct sigaction previous_winch_ {};
  void* screen_ = nullptr;  // curses's SCREEN, kept out of this header
};

}  // namespace host
