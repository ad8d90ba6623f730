/*
 * Converts text between code page 437 and UTF-8, one character at a time by way of its Unicode
 * number. Going to UTF-8, every byte is looked up in the table and encoded. Coming back, the input
 * is checked strictly, and the first character that is malformed or has no code gives up the whole
 * text, so no partial result is returned.
 */
#include "runtime/host_text.h"

#include <cstdint>
#include <cstdio>

#include "pc/cp437.h"

namespace runtime {
namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Six bits go into each following byte: U+2591 becomes E2 96 91.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The next character of `utf8` from `at` (moved past it), or nullopt when the
// bytes there are no UTF-8 (overlong forms and surrogates included).
std::optional<char32_t> next_character(std::string_view utf8, std::size_t& at) {
  // The caller must make sure that at lies inside the text; on failure it is left where it was.
  const auto lead = static_cast<std::uint8_t>(utf8[at]);
  int length = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    // These are continuation bytes without a lead, C0 and C1, which could only start overlong
    // forms, and F5 upwards, which would lie beyond U+10FFFF.
    return std::nullopt;
  }
  // Tested before the loop, so a character cut off at the end of the text is not read past it.
  if (at + static_cast<std::size_t>(length) > utf8.size()) return std::nullopt;
  for (int i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(utf8[at + static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // Indexed by length, the smallest value that needs that many bytes: E0 80 80 decodes to 0, below
  // 800h, and is refused as overlong.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  at += static_cast<std::size_t>(length);
  return c;
}

}  // namespace

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) append_utf8(out, pc::cp437::to_unicode(static_cast<std::uint8_t>(c)));
  return out;
}

std::optional<std::string> utf8_to_cp437(std::string_view utf8, std::string& why) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    // Kept because next_character moves at, and the message below quotes the character's own
    // bytes.
    const std::size_t start = at;
    const auto c = next_character(utf8, at);
    if (!c) {
      why = "the text is not UTF-8";
      return std::nullopt;
    }
    // ASCII bypasses the table, so a line feed stays a line feed.
    if (*c < 0x80) {
      out.push_back(static_cast<char>(*c));
      continue;
    }
    const auto code = pc::cp437::from_unicode(*c);
    if (!code) {
      char number[16];
      std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(*c));
      why = "\"" + std::string(utf8.substr(start, at - start)) + "\" (" + number +
            ") has no code page 437 form, in which the station keeps its text";
      return std::nullopt;
    }
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

}  // namespace runtime
