/*
 * Runs a KeyDecoder on byte strings and compares the keys that feed and idle return with the
 * expected ones. Time is passed in as a number, so the time-outs are tested without sleeping. The
 * table rows are decoded twice, in one piece and byte by byte, and both ways must agree. The later
 * tests pin what happens around the pause, then which sequences win, and last that random bytes do
 * no harm.
 */
#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using host::KeyDecoder;
using pc::KeyCode;
using Keys = std::vector<KeyCode>;
namespace k = pc::key;
constexpr pc::Time ms = pc::kMillisecond;

// One row of the table: bytes must give exactly keys, in that order. An empty keys means the input
// is swallowed without a key, and what is printed only on failure.
struct Case {
  const char* what;
  // A std::string, so that a row can hold a NUL byte. Such a row must pass its length, as the
  // unused control bytes do with 3, or the literal would end at its first NUL.
  std::string bytes;
  Keys keys;
};

// The keys of the station and every form a terminal may send them in, the
// fallbacks included, and input that must give nothing.
const std::vector<Case> kCases = {
    {"Enter", "\r", {k::Enter}},
    {"Enter as LF (keypad Enter under tmux)", "\n", {k::Enter}},
    {"Enter as CR LF (newline mode) is one key", "\r\n", {k::Enter}},
    {"two Enters as LF", "\n\n", {k::Enter, k::Enter}},
    {"LF CR is two Enters", "\n\r", {k::Enter, k::Enter}},
    {"Esc alone", "\x1b", {k::Esc}},
    {"Esc twice", "\x1b\x1b", {k::Esc, k::Esc}},
    // Esc and a control key typed (or pasted) within the timeout are both kept.
    {"Esc then Enter", "\x1b\r", {k::Esc, k::Enter}},
    {"Esc then Ctrl-C", "\x1b\x03", {k::Esc, k::CtrlBreak}},
    {"Esc then Backspace", "\x1b\x7f", {k::Esc, k::Backspace}},
    {"Tab", "\t", {k::Tab}},
    {"ShiftTab", "\x1b[Z", {k::ShiftTab}},
    {"Backspace DEL", "\x7f", {k::Backspace}},
    {"Backspace BS", "\x08", {k::Backspace}},
    {"CtrlEnter CSI u", "\x1b[13;5u", {k::CtrlEnter}},
    {"CtrlEnter modifyOtherKeys", "\x1b[27;5;13~", {k::CtrlEnter}},
    {"CtrlEnter F10", "\x1b[21~", {k::CtrlEnter}},
    {"CtrlEnter Ctrl-W", "\x17", {k::CtrlEnter}},
    {"CtrlEsc CSI u", "\x1b[27;5u", {k::CtrlEsc}},
    {"CtrlEsc modifyOtherKeys", "\x1b[27;5;27~", {k::CtrlEsc}},
    {"CtrlEsc F12", "\x1b[24~", {k::CtrlEsc}},
    {"CtrlEsc Ctrl-X", "\x18", {k::CtrlEsc}},
    {"CtrlBreak Ctrl-C", "\x03", {k::CtrlBreak}},
    {"CtrlBreak Ctrl-\\", "\x1c", {k::CtrlBreak}},
    {"CtrlPgUp", "\x1b[5;5~", {k::CtrlPgUp}},
    {"CtrlPgDn", "\x1b[6;5~", {k::CtrlPgDn}},
    {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {k::Up, k::Down, k::Right, k::Left}},
    {"arrows SS3", "\x1bOA\x1bOB\x1bOC\x1bOD", {k::Up, k::Down, k::Right, k::Left}},
    {"Home End xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {k::Home, k::End, k::Home, k::End}},
    {"Home End VT", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {k::Home, k::End, k::Home, k::End}},
    {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {k::Ins, k::Del, k::PgUp, k::PgDn}},
    {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {k::F1, k::F2, k::F3, k::F4}},
    {"F1-F4 VT", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {k::F1, k::F2, k::F3, k::F4}},
    {"F1-F5 console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {k::F1, k::F2, k::F3, k::F4, k::F5}},
    {"F5-F9", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~", {k::F5, k::F6, k::F7, k::F8, k::F9}},
    {"keypad Enter", "\x1bOM", {k::Enter}},
    {"ASCII", "aZ0 ~", {'a', 'Z', '0', ' ', '~'}},
    {"UTF-8 to CP437", "\xc3\xa9\xc2\xbd\xe2\x96\x88\xc3\x9f\xe2\x95\x94", {0x82, 0xAB, 0xDB, 0xE1, 0xC9}},
    {"no CP437 form", "\xe2\x82\xac\xf0\x9f\x98\x80x", {'x'}},
    {"control glyph typed", "\xe2\x99\xa0", {}},
    {"keys between text", "a\x1b[Ab", {'a', k::Up, 'b'}},
    // Bad input: no key, and what follows is read as usual.
    {"unknown CSI", "\x1b[99~x", {'x'}},
    {"unknown CSI modifier", "\x1b[1;5A", {}},
    {"unknown console", "\x1b[[Z", {}},
    {"overlong CSI", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13~q", {'q'}},
    {"Alt key", "\x1bx", {}},
    {"CSI cut by a control byte", "\x1b[1\x03", {k::CtrlBreak}},
    {"CSI cut by UTF-8", "\x1b[\xc3\xa9", {0x82}},
    {"SS3 cut off", "\x1bO\r", {k::Enter}},
    {"unused control bytes", std::string("\x00\x01\x1f", 3), {}},
    {"not UTF-8", "\xff\xfe\x80\xbf", {}},
    {"UTF-8 cut short", "\xc3" "a\xe2\x96" "b", {'a', 'b'}},
    {"overlong UTF-8", "\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf", {}},
    {"surrogate", "\xed\xa0\x80", {}},
    {"beyond Unicode", "\xf4\x90\x80\x80", {}},
};

// All at once, then a pause long enough to finish what waits.
Keys decode_whole(KeyDecoder& d, const std::string& bytes) {
  Keys keys = d.feed(bytes, 0);
  // The bytes came at time 0, so this is the earliest moment at which an unfinished sequence falls
  // due.
  const Keys rest = d.idle(KeyDecoder::kSequenceTimeout);
  keys.insert(keys.end(), rest.begin(), rest.end());
  return keys;
}

// A byte at a time, a millisecond apart, as a slow line might deliver it.
Keys decode_bytewise(KeyDecoder& d, const std::string& bytes) {
  Keys keys;
  pc::Time t = 0;
  for (char c : bytes) {
    // The one-character string keeps a NUL as a real byte of input; a C string would turn it into
    // an empty chunk.
    const Keys got = d.feed(std::string(1, c), t);
    keys.insert(keys.end(), got.begin(), got.end());
    // One millisecond is well inside the time-out, so CR LF must still be one Enter and a split
    // sequence still one key.
    t += ms;
  }
  const Keys rest = d.idle(t + KeyDecoder::kSequenceTimeout);
  keys.insert(keys.end(), rest.begin(), rest.end());
  return keys;
}

TEST(KeyDecoder, DecodesTheKeyTableAndRejectsBadInput) {
  for (const auto& c : kCases) {
    // New decoders for each row: an unfinished sequence or a remembered CR would otherwise change
    // what the next row gives.
    KeyDecoder whole, bytewise;
    EXPECT_EQ(decode_whole(whole, c.bytes), c.keys) << c.what;
    EXPECT_EQ(decode_bytewise(bytewise, c.bytes), c.keys) << c.what << " (byte by byte)";
    EXPECT_FALSE(whole.pending()) << c.what;
  }
}

// Guards the built-in table against itself: if two entries had the same bytes but different keys,
// at least one of them would fail here.
TEST(KeyDecoder, EveryBuiltinSequenceGivesItsKey) {
  for (const auto& s : host::builtin_key_sequences()) {
    KeyDecoder d;
    EXPECT_EQ(decode_whole(d, s.bytes), Keys{s.key}) << pc::key_name(s.key);
  }
}

// Starting at 100 ms shows that the wait is counted from the arrival of the ESC, not from zero.
// One time unit before the limit nothing comes; at the limit itself Esc is given.
TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
  KeyDecoder d;
  EXPECT_EQ(d.feed("\x1b", 100 * ms), Keys{});
  EXPECT_EQ(d.idle(100 * ms + KeyDecoder::kSequenceTimeout - 1), Keys{});
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.idle(100 * ms + KeyDecoder::kSequenceTimeout), Keys{k::Esc});
  EXPECT_FALSE(d.pending());
}

// The final A comes 40 ms after the ESC, longer than the time-out, yet the key is whole because
// each byte starts the wait anew.
TEST(KeyDecoder, SequenceSplitWithinTheTimeoutIsOneKey) {
  KeyDecoder d;
  EXPECT_EQ(d.feed("\x1b", 0), Keys{});
  EXPECT_EQ(d.feed("[", 20 * ms), Keys{});
  EXPECT_EQ(d.feed("A", 40 * ms), Keys{k::Up});  // each byte within 25 ms of the last
}

// No idle call comes between the two feeds, so feed itself must first settle the ESC that has
// fallen due and then read the bracket as plain text.
TEST(KeyDecoder, EscThenAKeyAfterThePauseAreTwoKeys) {
  KeyDecoder d;
  EXPECT_EQ(d.feed("\x1b", 0), Keys{});
  EXPECT_EQ(d.feed("[", 30 * ms), (Keys{k::Esc, '['}));
}

// Unlike a lone ESC, a longer unfinished sequence gives no key when its time is up. The A at 31 ms
// is then a letter, not the end of the old sequence.
TEST(KeyDecoder, CutOffSequenceIsDroppedAfterThePause) {
  KeyDecoder d;
  EXPECT_EQ(d.feed("\x1b[1;", 0), Keys{});
  EXPECT_EQ(d.idle(30 * ms), Keys{});
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.feed("A", 31 * ms), Keys{'A'});

  EXPECT_EQ(d.feed("\xe2\x96", 40 * ms), Keys{});  // half a character
  // E2 96 88 together would give DBh, as in the table. After 30 ms the first two bytes are
  // forgotten, and 88 alone cannot begin a character.
  EXPECT_EQ(d.feed("\x88", 70 * ms), Keys{});      // its tail, too late
}

// An LF is swallowed only directly after a CR and before the time-out. At exactly the time-out it
// counts as an Enter, and so it does 1 ms after the CR when an a stands between them.
TEST(KeyDecoder, EnterTwiceAsCrThenLfAfterThePauseIsTwoKeys) {
  KeyDecoder d;
  EXPECT_EQ(d.feed("\r", 0), Keys{k::Enter});
  EXPECT_EQ(d.feed("\n", KeyDecoder::kSequenceTimeout), Keys{k::Enter});
  EXPECT_EQ(d.feed("\r", 100 * ms), Keys{k::Enter});
  EXPECT_EQ(d.feed("a\n", 101 * ms), (Keys{'a', k::Enter}));
}

// ESC [ H is Home in the built-in table, but the list given here makes it End. ESC [ A is not in
// that list and still gives Up.
TEST(KeyDecoder, TerminalSequencesComeFirst) {
  KeyDecoder d({{"\x1bOw", k::F9}, {"\x1b[H", k::End}});
  EXPECT_EQ(decode_whole(d, "\x1bOw\x1b[H\x1b[A"), (Keys{k::F9, k::End, k::Up}));
}

TEST(KeyDecoder, SurvivesGarbage) {
  // A fixed seed, so that a failure can be repeated.
  std::mt19937 random(2);
  std::uniform_int_distribution<int> byte(0, 255);
  KeyDecoder d;
  pc::Time t = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string chunk;
    const int n = byte(random) % 8;
    // About a third of the bytes are forced to ESC, because evenly spread bytes would seldom begin
    // a sequence.
    for (int j = 0; j < n; ++j) chunk.push_back(static_cast<char>(byte(random) % 3 == 0 ? 0x1b : byte(random)));
    for (KeyCode key : d.feed(chunk, t)) EXPECT_LE(key, 0x1FF);
    // Pauses of 0 to 29 ms fall on both sides of the time-out, so some sequences go on across
    // chunks and others expire.
    t += (byte(random) % 30) * ms;
  }
}

}  // namespace
