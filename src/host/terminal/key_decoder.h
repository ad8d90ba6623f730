#pragma once
// Terminal input to PC key codes: bytes and the time they arrived in, key
// codes out. Pure: no terminal, no clock of its own.
//
// What a terminal sends is grouped into whole sequences (CSI and SS3 escape
// sequences, the console's ESC [ [ x, one UTF-8 character, one control byte)
// and each whole sequence is looked up in a table. A sequence that is not in
// the table, is cut off by a byte that cannot belong to it, or is left
// unfinished for kSequenceTimeout gives no key. An ESC with nothing after it
// for kSequenceTimeout is the Esc key, and so is an ESC followed by a control
// byte (Esc and Enter typed quickly), which then gives its own key; an ESC
// followed by a character is an Alt key and gives none. CR and LF are each
// Enter, and CR LF within kSequenceTimeout is one Enter. UTF-8 characters
// become their CP437 code; characters with no CP437 form (or a control glyph)
// and bytes that are not UTF-8 are dropped.
#include <string>
#include <string_view>
#include <vector>

#include "pc/keyboard.h"
#include "pc/time.h"

namespace host {

struct KeySequence {
  std::string bytes;
  pc::KeyCode key;
};

// The sequences every decoder knows: control bytes, the xterm and VT forms of
// the cursor and editing keys and of F1-F10, the extended-key forms of
// Ctrl-Enter and Ctrl-Esc, and the fallbacks for terminals without them
// (F10 and Ctrl-W for Ctrl-Enter, F12 and Ctrl-X for Ctrl-Esc, Ctrl-\ for
// Ctrl-Break).
const std::vector<KeySequence>& builtin_key_sequences();

// terminfo capability names of the keys we take from a terminal's
// description, with the key each one gives (kf10 gives Ctrl-Enter, like the
// built-in F10).
struct TerminfoKey {
  const char* capability;
  pc::KeyCode key;
};
const std::vector<TerminfoKey>& terminfo_keys();

class KeyDecoder {
 public:
  static constexpr pc::Time kSequenceTimeout = 25 * pc::kMillisecond;

  // `extra`: sequences from the terminal's description; they are looked up
  // before the built-in ones.
  explicit KeyDecoder(std::vector<KeySequence> extra = {});

  // Bytes that arrived at `now`. Returns the keys they complete.
  std::vector<pc::KeyCode> feed(std::string_view bytes, pc::Time now);
  // Nothing more arrived by `now`: a lone ESC becomes Esc and an unfinished
  // sequence is dropped, once kSequenceTimeout has passed since its last byte.
  std::vector<pc::KeyCode> idle(pc::Time now);
  // Whether part of a sequence is waiting for more bytes.
  bool pending() const { return state_ != State::Ground; }

 private:
  enum class State { Ground, Escape, Csi, ConsoleFunction, Utf8 };

  void take(unsigned char b, std::vector<pc::KeyCode>& out);
  void ground(unsigned char b, std::vector<pc::KeyCode>& out);
  void finish_sequence(std::vector<pc::KeyCode>& out);
  void finish_utf8(std::vector<pc::KeyCode>& out);
  void timeout(pc::Time now, std::vector<pc::KeyCode>& out);
  bool lookup(std::string_view bytes, pc::KeyCode& key) const;
  void reset();

  std::vector<KeySequence> extra_;
  State state_ = State::Ground;
  std::string sequence_;    // the escape sequence so far, ESC included
  bool overlong_ = false;   // the sequence outgrew any key's; it gives no key
  char32_t code_point_ = 0;  // the UTF-8 character so far
  int continuation_left_ = 0;
  int utf8_length_ = 0;
  pc::Time last_byte_ = 0;
  bool after_cr_ = false;  // the last byte was a CR that gave Enter
};

}  // namespace host
