#pragma once
// Readable names for the COMM tests' table cases, so that a case is listed
// and reported by what it is ("SetcomTest.TimeoutDivisorAndLineCode/
// Rate2400_Parity0_Stop1_Data8_Timeout2Seconds") and not by its index or its
// bytes. GoogleTest allows letters, digits and "_" in a name: a number
// below 0 is spelt "Minus1", and a text spells its blanks and control
// characters ("AT S0=1\r\n": "ATSpS0Eq1CrLf"), a run of one character by its
// count ("xTimes100"), and the empty text "Empty".
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace comm_test {

inline std::string name_of(std::int64_t n) { return n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n); }

inline std::string name_of(std::string_view text) {
  if (text.empty()) return "Empty";
  std::string name;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    std::size_t run = 1;
    while (i + run < text.size() && text[i + run] == c) ++run;
    std::string one;
    if (std::isalnum(static_cast<unsigned char>(c))) {
      one = c;
    } else {
      switch (c) {
        case '\r': one = "Cr"; break;
        case '\n': one = "Lf"; break;
        case ' ': one = "Sp"; break;
        case '+': one = "Plus"; break;
        case '=': one = "Eq"; break;
        default: {
          char hex[4];
          std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned char>(c));
          one = hex;
        }
      }
    }
    if (run > 3) {
      name += one + "Times" + std::to_string(run);
    } else {
      for (std::size_t k = 0; k < run; ++k) name += one;
    }
    i += run;
  }
  return name;
}

}  // namespace comm_test
