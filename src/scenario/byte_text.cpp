/*
 * Converts between raw bytes and printable text with backslash escapes. What escape_bytes writes,
 * decode_escapes turns back into the same bytes.
 */
#include "scenario/byte_text.h"

#include <cstdint>
#include <cstdio>


namespace scenario {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Stops at the first bad escape with a message in `error`, which is left untouched on success.
std::optional<std::string> decode_escapes(std::string_view text, std::string& error) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 >= text.size()) {
      error = "a '\\' at the end (a backslash is written \\\\)";
      return std::nullopt;
    }
    const char e = text[++i];
    if (e == 'r') {
      out.push_back('\r');
    } else if (e == 'n') {
      out.push_back('\n');
    } else if (e == '\\') {
      out.push_back('\\');
    } else if (e == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // Takes exactly two digits: \x41 gives 4 * 16 + 1 = 65, the letter A, and a digit after them
      // is ordinary text.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      error = "unknown escape '\\" + std::string(1, e) + "' (the escapes are \\xHH, \\r, \\n and \\\\)";
      return std::nullopt;
    }
  }
  return out;
}

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xFF would be negative and print as more than two hex
    // digits.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
      out.push_back(ch);
    } else {
      // Room for the backslash, the x, two digits and the NUL.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace scenario
