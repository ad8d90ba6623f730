#include "host/terminal/key_decoder.h"

#include <utility>

#include "pc/cp437.h"

namespace host {

namespace {

namespace k = pc::key;

// Longer than any sequence of a key; a longer one is still read to its end,
// so that its tail is not taken for typed characters.
constexpr std::size_t kLongestSequence = 16;

constexpr unsigned char kEsc = 0x1B;

bool is_parameter_or_intermediate(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

const std::vector<KeySequence>& builtin_key_sequences() {
  static const std::vector<KeySequence> kTable = {
      // Control bytes (the terminal in raw mode).
      {"\r", k::Enter},
      {"\n", k::Enter},  // keypad Enter under tmux, Ctrl-J
      {"\t", k::Tab},
      {"\x7f", k::Backspace},
      {"\x08", k::Backspace},
      {"\x03", k::CtrlBreak},    // Ctrl-C
      {"\x1c", k::CtrlBreak},    // Ctrl-\, fallback
      {"\x17", k::CtrlEnter},    // Ctrl-W, fallback
      {"\x18", k::CtrlEsc},      // Ctrl-X, fallback
      // Extended keys (modifyOtherKeys and CSI u forms).
      {"\x1b[13;5u", k::CtrlEnter},
      {"\x1b[27;5;13~", k::CtrlEnter},
      {"\x1b[27;5u", k::CtrlEsc},
      {"\x1b[27;5;27~", k::CtrlEsc},
      {"\x1b[Z", k::ShiftTab},
      {"\x1b[5;5~", k::CtrlPgUp},
      {"\x1b[6;5~", k::CtrlPgDn},
      // Cursor keys, normal and application mode.
      {"\x1b[A", k::Up},
      {"\x1b[B", k::Down},
      {"\x1b[C", k::Right},
      {"\x1b[D", k::Left},
      {"\x1bOA", k::Up},
      {"\x1bOB", k::Down},
      {"\x1bOC", k::Right},
      {"\x1bOD", k::Left},
      // Editing keys: xterm, VT220 and rxvt forms.
      {"\x1b[H", k::Home},
      {"\x1bOH", k::Home},
      {"\x1b[1~", k::Home},
      {"\x1b[7~", k::Home},
      {"\x1b[F", k::End},
      {"\x1bOF", k::End},
      {"\x1b[4~", k::End},
      {"\x1b[8~", k::End},
      {"\x1b[2~", k::Ins},
      {"\x1b[3~", k::Del},
      {"\x1b[5~", k::PgUp},
      {"\x1b[6~", k::PgDn},
      {"\x1bOM", k::Enter},  // keypad Enter in application mode
      // Function keys: xterm, VT220 and the Linux console.
      {"\x1bOP", k::F1},
      {"\x1bOQ", k::F2},
      {"\x1bOR", k::F3},
      {"\x1bOS", k::F4},
      {"\x1b[11~", k::F1},
      {"\x1b[12~", k::F2},
      {"\x1b[13~", k::F3},
      {"\x1b[14~", k::F4},
      {"\x1b[[A", k::F1},
      {"\x1b[[B", k::F2},
      {"\x1b[[C", k::F3},
      {"\x1b[[D", k::F4},
      {"\x1b[[E", k::F5},
      {"\x1b[15~", k::F5},
      {"\x1b[17~", k::F6},
      {"\x1b[18~", k::F7},
      {"\x1b[19~", k::F8},
      {"\x1b[20~", k::F9},
      // F10 is the Ctrl-Enter of terminals that have no extended keys; the
      // station has no use for F10 itself.
      {"\x1b[21~", k::CtrlEnter},
      {"\x1b[24~", k::CtrlEsc},  // F12, fallback
  };
  return kTable;
}

const std::vector<TerminfoKey>& terminfo_keys() {
  static const std::vector<TerminfoKey> kKeys = {
      {"kcuu1", k::Up},   {"kcud1", k::Down},  {"kcub1", k::Left},     {"kcuf1", k::Right},
      {"khome", k::Home}, {"kend", k::End},    {"kpp", k::PgUp},       {"knp", k::PgDn},
      {"kich1", k::Ins},  {"kdch1", k::Del},   {"kcbt", k::ShiftTab},  {"kf1", k::F1},
      {"kf2", k::F2},     {"kf3", k::F3},      {"kf4", k::F4},         {"kf5", k::F5},
      {"kf6", k::F6},     {"kf7", k::F7},      {"kf8", k::F8},         {"kf9", k::F9},
      {"kf10", k::CtrlEnter}, {"kf12", k::CtrlEsc},
  };
  return kKeys;
}

KeyDecoder::KeyDecoder(std::vector<KeySequence> extra) : extra_(std::move(extra)) {}

std::vector<pc::KeyCode> KeyDecoder::feed(std::string_view bytes, pc::Time now) {
  std::vector<pc::KeyCode> out;
  timeout(now, out);
  if (now - last_byte_ >= kSequenceTimeout) after_cr_ = false;
  for (char c : bytes) take(static_cast<unsigned char>(c), out);
  if (!bytes.empty()) last_byte_ = now;
  return out;
}

std::vector<pc::KeyCode> KeyDecoder::idle(pc::Time now) {
  std::vector<pc::KeyCode> out;
  timeout(now, out);
  return out;
}

void KeyDecoder::timeout(pc::Time now, std::vector<pc::KeyCode>& out) {
  if (state_ == State::Ground || now - last_byte_ < kSequenceTimeout) return;
  if (state_ == State::Escape) out.push_back(k::Esc);
  reset();
}

void KeyDecoder::reset() {
  state_ = State::Ground;
  sequence_.clear();
  overlong_ = false;
  continuation_left_ = 0;
}

void KeyDecoder::take(unsigned char b, std::vector<pc::KeyCode>& out) {
  switch (state_) {
    case State::Ground:
      ground(b, out);
      return;

    case State::Escape:
      if (b == '[' || b == 'O') {
        sequence_.push_back(static_cast<char>(b));
        state_ = State::Csi;  // SS3 sequences share the CSI grammar
      } else if (b < 0x20 || b == 0x7F) {
        // Esc and then a control key (Esc again, Enter, Ctrl-C) typed within
        // the timeout: two keys, not one Alt key to drop.
        out.push_back(k::Esc);
        reset();
        ground(b, out);
      } else {
        reset();  // ESC and a character: an Alt key, which the station has none of
      }
      return;

    case State::Csi:
      if (is_parameter_or_intermediate(b)) {
        if (sequence_.size() < kLongestSequence)
          sequence_.push_back(static_cast<char>(b));
        else
          overlong_ = true;
      } else if (is_final(b)) {
        sequence_.push_back(static_cast<char>(b));
        if (sequence_ == "\x1b[[")
          state_ = State::ConsoleFunction;
        else
          finish_sequence(out);
      } else {
        reset();  // cut off: the byte starts something new
        ground(b, out);
      }
      return;

    case State::ConsoleFunction:
      if (is_final(b)) {
        sequence_.push_back(static_cast<char>(b));
        finish_sequence(out);
      } else {
        reset();
        ground(b, out);
      }
      return;

    case State::Utf8:
      if ((b & 0xC0) != 0x80) {
        reset();  // a character cut short: dropped
        ground(b, out);
        return;
      }
      code_point_ = (code_point_ << 6) | (b & 0x3F);
      if (--continuation_left_ == 0) finish_utf8(out);
      return;
  }
}

void KeyDecoder::ground(unsigned char b, std::vector<pc::KeyCode>& out) {
  // A terminal in newline mode sends CR LF for one Enter.
  const bool second_half_of_enter = b == '\n' && after_cr_;
  after_cr_ = b == '\r';
  if (second_half_of_enter) return;
  if (b == kEsc) {
    state_ = State::Escape;
    sequence_.assign(1, static_cast<char>(kEsc));
    return;
  }
  if (b >= 0x20 && b < 0x7F) {
    out.push_back(b);
    return;
  }
  if (b < 0x80) {
    pc::KeyCode key;
    if (lookup(std::string_view(reinterpret_cast<const char*>(&b), 1), key)) out.push_back(key);
    return;
  }
  // A UTF-8 lead byte; C0h, C1h and F5h-FFh never start a character.
  if (b >= 0xC2 && b <= 0xDF) {
    continuation_left_ = 1;
    code_point_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    continuation_left_ = 2;
    code_point_ = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    continuation_left_ = 3;
    code_point_ = b & 0x07;
  } else {
    return;  // a stray continuation byte or no UTF-8 at all
  }
  utf8_length_ = continuation_left_ + 1;
  state_ = State::Utf8;
}

void KeyDecoder::finish_utf8(std::vector<pc::KeyCode>& out) {
  const char32_t c = code_point_;
  const int length = utf8_length_;
  reset();
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
  if (overlong || surrogate || c > 0x10FFFF) return;
  const auto code = pc::cp437::from_unicode(c);
  // The control glyphs (01h-1Fh) are not characters one can type.
  if (code && *code >= 0x20) out.push_back(*code);
}

void KeyDecoder::finish_sequence(std::vector<pc::KeyCode>& out) {
  pc::KeyCode key;
  if (!overlong_ && lookup(sequence_, key)) out.push_back(key);
  reset();
}

bool KeyDecoder::lookup(std::string_view bytes, pc::KeyCode& key) const {
  for (const auto& s : extra_)
    if (s.bytes == bytes) {
      key = s.key;
      return true;
    }
  for (const auto& s : builtin_key_sequences())
    if (s.bytes == bytes) {
      key = s.key;
      return true;
    }
  return false;
}

}  // namespace host
