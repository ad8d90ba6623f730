/*
 * Writes the checked announcement and judges one that was read. Both directions take the CRC from
 * 0 over everything before the mark and format it with the same helper, so padding and digit case
 * must match exactly.
 */
#include "wire/checks.h"

#include <algorithm>
#include <cstdio>

namespace wire::announcement {

namespace {

std::string hex(std::uint16_t crc) {
  char digits[kCheckDigits + 1];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(crc));
  return {digits, kCheckDigits};
}

}  // namespace

std::string checked(std::int64_t size, std::string_view name) {
  std::string text = std::string(kAnnouncementPrefix) + std::to_string(size) + ",";
  text += name.substr(0, kNameField);
  // An 8-character name gets 12 blanks; the min keeps a longer, already cut name from wrapping the
  // unsigned subtraction.
  text.resize(text.size() + kNameField - std::min(name.size(), kNameField), ' ');
  return text + kCheckMark + hex(crc16(0, text));
}

Kind examine(std::string_view line) {
  if (!line.starts_with(kAnnouncementPrefix)) return Kind::kDamaged;
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return Kind::kDamaged;
  const std::size_t after = line.size() - comma - 1;
  if (after <= kNameField) return Kind::kPlain;
  const std::size_t mark = comma + 1 + kNameField;
  // Only 25 characters (20 + 1 + 4) can hold a check.
  if (after != kNameField + 1 + kCheckDigits || line[mark] != kCheckMark) return Kind::kDamaged;
  return line.substr(mark + 1) == hex(crc16(0, line.substr(0, mark))) ? Kind::kChecked : Kind::kDamaged;
}

}  // namespace wire::announcement
