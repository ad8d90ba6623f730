/*
 * Checks the mapping between code page 437 bytes and Unicode in both directions. A table of sample
 * glyphs fixes to_unicode, a sweep over the codes shows that from_unicode undoes it, and
 * characters outside the page must give an empty optional.
 */
#include "pc/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using pc::cp437::from_unicode;
using pc::cp437::to_unicode;

TEST(Cp437, GlyphsOfControlCodesBoxesAndShades) {
  struct Glyph {
    std::uint8_t code;
    char32_t unicode;
  };
  const Glyph glyphs[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x06, U'\u2660'}, {0x15, U'\u00A7'}, {0x1F, U'\u25BC'},
      {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xDB, U'\u2588'},  // shades, block
      {0xC4, U'\u2500'}, {0xB3, U'\u2502'}, {0xDA, U'\u250C'}, {0xBF, U'\u2510'},  // single box
      {0xC0, U'\u2514'}, {0xD9, U'\u2518'}, {0xC5, U'\u253C'},
      {0xCD, U'\u2550'}, {0xBA, U'\u2551'}, {0xC9, U'\u2554'}, {0xBB, U'\u2557'},  // double box
      {0xC8, U'\u255A'}, {0xBC, U'\u255D'}, {0xCE, U'\u256C'},
      {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xF8, U'\u00B0'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  // The cast to int makes a failure print the code as a number; a uint8_t would print as a
  // character.
  for (const auto& g : glyphs) EXPECT_EQ(to_unicode(g.code), g.unicode) << int(g.code);
}

TEST(Cp437, EveryCodeHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  // Starts at 1 because code 0 shows as a space, the glyph of 0x20, and would fail as a duplicate.
  for (int code = 1; code < 256; ++code) {
    const char32_t u = to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(seen.insert(u).second) << "code " << code << " shares its glyph";
    EXPECT_EQ(from_unicode(u), static_cast<std::uint8_t>(code)) << code;
  }
}

TEST(Cp437, CharactersWithoutACodeHaveNone) {
  EXPECT_EQ(from_unicode(U'\u20AC'), std::nullopt);  // euro sign
  EXPECT_EQ(from_unicode(U'\u0000'), std::nullopt);
  EXPECT_EQ(from_unicode(U'\U0001F600'), std::nullopt);
  // Two codes show a space, 0x00 and 0x20; the way back must pick 0x20.
  EXPECT_EQ(from_unicode(U' '), 0x20);
}

}  // namespace
