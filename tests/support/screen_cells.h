#pragma once
// What a test reads off a machine's screen: cells by row and column from 1,
// as the layouts count them, their texts and their colours.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/video_memory.h"

namespace test_support {

inline std::string text_at(const pc::VideoMemory& v, int row, int column, std::size_t length) {
  return v.row_text(row - 1).substr(static_cast<std::size_t>(column - 1), length);
}
inline std::uint8_t attribute_at(const pc::VideoMemory& v, int row, int column) {
  return v.at(row - 1, column - 1).attribute;
}
// The attribute of every cell of a span, or 0xFFFF when they differ.
inline int attribute_of_span(const pc::VideoMemory& v, int row, int column, std::size_t length) {
  const std::uint8_t a = attribute_at(v, row, column);
  for (std::size_t i = 1; i < length; ++i)
    if (attribute_at(v, row, column + static_cast<int>(i)) != a) return 0xFFFF;
  return a;
}
inline bool shows(const pc::VideoMemory& v, std::string_view text) {
  for (int r = 1; r <= pc::kScreenRows; ++r)
    if (v.row_text(r - 1).find(text) != std::string::npos) return true;
  return false;
}
inline constexpr int colour(int foreground, int background, bool blink = false) {
  return pc::Attribute::make(foreground, background, blink);
}
// Text without its trailing blanks.
inline std::string clipped(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A text expected on the screen, at its place and in its colours.
struct Shown {
  int row, column;  // screen, from 1
  std::string text;
  int attribute;
};

inline void expect_shows(const pc::VideoMemory& screen, const std::vector<Shown>& expected) {
  for (const Shown& s : expected) {
    EXPECT_EQ(text_at(screen, s.row, s.column, s.text.size()), s.text) << "at " << s.row << "," << s.column;
    EXPECT_EQ(attribute_of_span(screen, s.row, s.column, s.text.size()), s.attribute)
        << s.text << " at " << s.row << "," << s.column;
  }
}

}  // namespace test_support
