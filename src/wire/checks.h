#pragma once
// What this program's stations add on the line to make a damaged header,
// announcement or file show (README.md, "The line between stations"). Both
// additions sit where a station that keeps to the documented steps never
// looks, so such a station neither needs nor notices them:
//
// - The checked announcement: "FILE=" size "," name, the name padded with
//   blanks to 20 characters after the comma, then ";" and four upper-case
//   hex digits of the CRC-16 (below) of everything before the ";". Such a
//   station takes the 15 characters after the comma as the name and never
//   reads further; it never sends more than 20 characters after the comma.
// - The file check: the two CRC bytes of the end-of-file block, 00h 00h in
//   the documented block, carry the CRC-16 of the whole file, most
//   significant byte first. Such a station never checks them (length 0).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wire/wire_format.h"

namespace wire {

// CRC-16/XMODEM (polynomial 1021h, initial 0, most significant bit first, no
// final inversion), continued from `crc` over `bytes`: the block check, and
// run over a whole file block by block.
constexpr std::uint16_t crc16(std::uint16_t crc, std::span<const char> bytes) {
  for (const char ch : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(ch) << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

namespace announcement {

inline constexpr std::size_t kNameField = 20;  // characters after the comma, blank-padded
inline constexpr char kCheckMark = ';';
inline constexpr std::size_t kCheckDigits = 4;

// The checked announcement of `size` bytes named `name` (at most 20
// characters).
std::string checked(std::int64_t size, std::string_view name);

enum class Kind : std::uint8_t {
  kPlain,    // as the documented steps send it: at most 20 characters after the comma
  kChecked,  // carries a check that holds
  kDamaged,  // no "FILE=" at its start, no comma, or more after the comma without a check that holds
};
// What `line` (the announcement as read, leading control characters and
// trailing blanks already dropped) is.
Kind examine(std::string_view line);

}  // namespace announcement

namespace block {
// The end-of-file block's trailer carrying the file check.
constexpr Trailer end_trailer(std::uint16_t file_crc) {
  return {static_cast<char>(file_crc >> 8), static_cast<char>(file_crc & 0xFF), CR};
}
// The file check an end-of-file trailer as read carries.
constexpr std::uint16_t file_check(std::span<const char> trailer) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(trailer[0]) << 8) |
                                    static_cast<std::uint8_t>(trailer[1]));
}
}  // namespace block

}  // namespace wire
