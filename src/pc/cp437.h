#pragma once
// Code page 437, the PC's character set (the characters of video memory),
// and Unicode. Every one of the 256 codes has a glyph on the PC screen, the
// control codes 01h-1Fh and 7Fh included (06h is a spade, 15h a section
// sign), so the screen can show them.
#include <cstdint>
#include <optional>

namespace pc::cp437 {

// The glyph of a code as the PC screen shows it. 00h shows as a blank.
char32_t to_unicode(std::uint8_t code);

// The code whose glyph is `c`, if any. A blank is 20h (never 00h).
std::optional<std::uint8_t> from_unicode(char32_t c);

}  // namespace pc::cp437
