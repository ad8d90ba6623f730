#pragma once
// Text at the boundary between the station and the host. The station keeps
// its text in code page 437 (its screen shows it, its files hold it, and the
// stations it talks to speak it), while the host names files in UTF-8 and
// the shell's commands read and print UTF-8. One rule: every name going to
// the file system is converted from code page 437 to UTF-8, every name coming
// from it back, and so is every text a command takes or prints.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// Code page 437 text as UTF-8: each code as the glyph the PC screen shows
// (printable ASCII as it stands, a control code as its symbol, 00h a blank).
std::string cp437_to_utf8(std::string_view cp437);

// UTF-8 text in code page 437, or nullopt with `why` saying what cannot be:
// a character with no code page 437 form (named), or bytes that are no UTF-8.
// ASCII stands for itself, control characters too.
std::optional<std::string> utf8_to_cp437(std::string_view utf8, std::string& why);

// The host's name of a file the station names in code page 437.
inline std::filesystem::path host_path(std::string_view cp437_name) {
  return std::filesystem::path(cp437_to_utf8(cp437_name));
}

}  // namespace runtime
