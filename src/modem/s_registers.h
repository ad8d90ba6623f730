#pragma once
// The modem's S-registers: an array of bytes with named indices. Values are
// those of the factory profile until a command changes them; Z and &F bring
// them back.
#include <array>
#include <cstdint>

#include "pc/time.h"

namespace modem {

namespace sreg {
constexpr int kAutoAnswerRings = 0;   // S0: answer after this many rings; 0 = never
constexpr int kRingCount = 1;         // S1: rings of the present call so far
constexpr int kEscapeChar = 2;        // S2: escape character ("+"); above 127 disables escape
constexpr int kCarriageReturn = 3;    // S3: ends a command line
constexpr int kLineFeed = 4;          // S4: follows CR in verbal results
constexpr int kBackspace = 5;         // S5: edits a command line
constexpr int kDialToneWait = 6;      // S6: seconds to wait for dial tone
constexpr int kCarrierWait = 7;       // S7: seconds to wait for carrier after dial or answer
constexpr int kCommaPause = 8;        // S8: seconds a "," in a dial string pauses
constexpr int kCarrierDetectTime = 9; // S9: tenths; accepted, no effect
constexpr int kCarrierLossTime = 10;  // S10: tenths; accepted, no effect
constexpr int kDtmfDuration = 11;     // S11: milliseconds; accepted, no effect
constexpr int kGuardTime = 12;        // S12: escape guard time in fiftieths of a second
constexpr int kCount = 256;           // S0..S255 exist (those not named here only hold a value)
}  // namespace sreg

class SRegisters {
 public:
  SRegisters() { reset(); }

  void reset() {
    values_.fill(0);
    values_[sreg::kEscapeChar] = '+';
    values_[sreg::kCarriageReturn] = '\r';
    values_[sreg::kLineFeed] = '\n';
    values_[sreg::kBackspace] = 8;
    values_[sreg::kDialToneWait] = 2;
    values_[sreg::kCarrierWait] = 50;
    values_[sreg::kCommaPause] = 2;
    values_[sreg::kCarrierDetectTime] = 6;
    values_[sreg::kCarrierLossTime] = 14;
    values_[sreg::kDtmfDuration] = 95;
    values_[sreg::kGuardTime] = 50;
  }

  static constexpr bool exists(int n) { return n >= 0 && n < sreg::kCount; }
  std::uint8_t operator[](int n) const { return values_[static_cast<std::size_t>(n)]; }
  std::uint8_t& operator[](int n) { return values_[static_cast<std::size_t>(n)]; }

  pc::Time seconds(int n) const { return values_[static_cast<std::size_t>(n)] * pc::kSecond; }
  pc::Time guard_time() const { return values_[sreg::kGuardTime] * 20 * pc::kMillisecond; }

 private:
  std::array<std::uint8_t, sreg::kCount> values_{};
};

}  // namespace modem
