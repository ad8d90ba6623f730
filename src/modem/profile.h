#pragma once
// The modem's settings: what Z (the stored profile) and &F (the factory's)
// bring back, and how replies are framed under them.
#include <cstdint>
#include <string>
#include <vector>

#include "modem/result_code.h"
#include "modem/s_registers.h"

namespace modem {

struct Profile {
  int echo = 1;       // E
  int quiet = 0;      // Q
  int verbal = 1;     // V
  int extended = 4;   // X
  int loudness = 1;   // L (no speaker: accepted)
  int speaker = 1;    // M (no speaker: accepted)
  int dcd = 1;        // &C
  int dtr = 2;        // &D
  int dsr = 0;        // &S
  int flow = 3;       // &K: 3 and 6 drop CTS while the modem is full
  SRegisters s;

  char cr() const { return static_cast<char>(s[sreg::kCarriageReturn]); }
  char lf() const { return static_cast<char>(s[sreg::kLineFeed]); }
  ResultFormat format() const { return {verbal != 0, extended, cr(), lf()}; }
  // The bytes of a result code; none under Q1. `speed` is the call's, for CONNECT.
  std::string result(ResultCode code, std::uint32_t speed) const {
    return quiet ? std::string() : format_result(code, speed, format());
  }
  // The bytes of an information text (results' Q1 does not silence it).
  std::string text(const std::vector<std::string>& lines) const { return format_text(lines, format()); }
};

}  // namespace modem
