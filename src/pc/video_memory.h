#pragma once
// The text screen as a program sees it at B800h: 80x25 cells of a CP437
// character and an attribute byte, plus the BIOS cursor.
#include <array>
#include <cstdint>
#include <string>

namespace pc {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// Attribute byte: bits 0-3 foreground (0-15), bits 4-6 background (0-7),
// bit 7 blink.
struct Attribute {
  static constexpr std::uint8_t make(int foreground, int background, bool blink = false) {
    return static_cast<std::uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4) | (blink ? 0x80 : 0));
  }
  static constexpr int foreground(std::uint8_t a) { return a & 0x0F; }
  static constexpr int background(std::uint8_t a) { return (a >> 4) & 0x07; }
  static constexpr bool blink(std::uint8_t a) { return (a & 0x80) != 0; }
};

// The 16 colours by their PC numbers.
enum Colour : int {
  kBlack, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGrey,
  kDarkGrey, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite
};

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = Attribute::make(kLightGrey, kBlack);
  bool operator==(const Cell&) const = default;
};

class VideoMemory {
 public:
  // Rows and columns count from 0 here; out-of-range cells are ignored on
  // write and read as a blank.
  void put(int row, int column, Cell cell) {
    if (!inside(row, column)) return;
    Cell& c = cells_[index(row, column)];
    if (c != cell) {
      c = cell;
      ++generation_;
    }
  }
  Cell at(int row, int column) const { return inside(row, column) ? cells_[index(row, column)] : Cell{}; }

  // The characters of one row (0-based) as CP437 bytes, for tests.
  std::string row_text(int row) const {
    std::string s;
    for (int c = 0; c < kScreenColumns; ++c) s.push_back(static_cast<char>(at(row, c).character));
    return s;
  }

  void set_cursor(int row, int column) {
    if (row != cursor_row_ || column != cursor_column_) ++generation_;
    cursor_row_ = row;
    cursor_column_ = column;
  }
  void set_cursor_visible(bool visible) {
    if (visible != cursor_visible_) ++generation_;
    cursor_visible_ = visible;
  }
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  bool cursor_visible() const { return cursor_visible_; }

  // Changes with every visible change, so a renderer can tell when to draw.
  std::uint64_t generation() const { return generation_; }

 private:
  static bool inside(int row, int column) {
    return row >= 0 && row < kScreenRows && column >= 0 && column < kScreenColumns;
  }
  static std::size_t index(int row, int column) { return static_cast<std::size_t>(row * kScreenColumns + column); }

  std::array<Cell, kScreenRows * kScreenColumns> cells_{};
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  bool cursor_visible_ = true;
  std::uint64_t generation_ = 0;
};

}  // namespace pc
