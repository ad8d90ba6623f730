#pragma once
// The protocol's view of its fixed-size line buffers and of the lines on the
// wire.
#include <span>
#include <string_view>

namespace protocol {

// A buffer as the text it holds, blanks and all.
inline std::string_view text(std::span<const char> buffer) { return {buffer.data(), buffer.size()}; }

// The line without its leading characters below 20h (what a peer sent ahead
// of it: send requests, a CR left from the line before). With `kept`, that
// character ends the stripping even though it is one of them.
inline std::string_view without_controls(std::string_view line) {
  while (!line.empty() && static_cast<unsigned char>(line.front()) < 0x20) line.remove_prefix(1);
  return line;
}
inline std::string_view without_controls(std::string_view line, char kept) {
  while (!line.empty() && static_cast<unsigned char>(line.front()) < 0x20 && line.front() != kept)
    line.remove_prefix(1);
  return line;
}

}  // namespace protocol
