#pragma once
// The BIOS keyboard buffer: 16 key codes, oldest first. A key code is a CP437
// character (32-255) for a printable key, the control character for Enter,
// Esc, Tab and Backspace, and 100h plus the BIOS scan code for the others.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pc {

using KeyCode = std::uint16_t;

namespace key {
constexpr KeyCode Backspace = 0x08;
constexpr KeyCode Tab = 0x09;
constexpr KeyCode Enter = 0x0D;
constexpr KeyCode Esc = 0x1B;
constexpr KeyCode CtrlBreak = 0x100;
constexpr KeyCode CtrlEsc = 0x101;
constexpr KeyCode ShiftTab = 0x10F;
constexpr KeyCode CtrlEnter = 0x11C;
constexpr KeyCode F1 = 0x13B;
constexpr KeyCode F2 = 0x13C;
constexpr KeyCode F3 = 0x13D;
constexpr KeyCode F4 = 0x13E;
constexpr KeyCode F5 = 0x13F;
constexpr KeyCode F6 = 0x140;
constexpr KeyCode F7 = 0x141;
constexpr KeyCode F8 = 0x142;
constexpr KeyCode F9 = 0x143;
constexpr KeyCode F10 = 0x144;
constexpr KeyCode Home = 0x147;
constexpr KeyCode Up = 0x148;
constexpr KeyCode PgUp = 0x149;
constexpr KeyCode Left = 0x14B;
constexpr KeyCode Right = 0x14D;
constexpr KeyCode End = 0x14F;
constexpr KeyCode Down = 0x150;
constexpr KeyCode PgDn = 0x151;
constexpr KeyCode Ins = 0x152;
constexpr KeyCode Del = 0x153;
constexpr KeyCode CtrlPgDn = 0x176;
constexpr KeyCode CtrlPgUp = 0x184;

constexpr bool is_printable(KeyCode k) { return k >= 0x20 && k <= 0xFF; }
}  // namespace key

// "Enter", "F1", "CtrlPgUp", "'a'" ... for logs and the terminal demo.
std::string key_name(KeyCode k);

class KeyboardBuffer {
 public:
  static constexpr std::size_t kCapacity = 16;

  // False (and the key dropped, as the BIOS beeps and drops it) when full.
  bool push(KeyCode k) {
    if (count_ == kCapacity) return false;
    keys_[(head_ + count_) % kCapacity] = k;
    ++count_;
    return true;
  }
  std::optional<KeyCode> peek(std::size_t index = 0) const {
    if (index >= count_) return std::nullopt;
    return keys_[(head_ + index) % kCapacity];
  }
  std::optional<KeyCode> pop() {
    if (count_ == 0) return std::nullopt;
    KeyCode k = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return k;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<KeyCode, kCapacity> keys_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// The keyboard as a program looks at it through the BIOS: every look is a
// poll point (time passes, devices run, interrupts are delivered).
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The key `index` places from the front, left in the buffer.
  virtual std::optional<KeyCode> peek_key(std::size_t index = 0) = 0;
  virtual std::optional<KeyCode> read_key() = 0;
  virtual std::size_t keys_waiting() = 0;
  // Said by a program that waits for a key and has found none, right before
  // it looks again, as a program under a multitasker gives up its time
  // slice while it waits for the keyboard: as Bus::release_time_slice, the
  // next look may wait for the next due event or outside input. Not a poll
  // point.
  virtual void release_time_slice() {}
};

}  // namespace pc
