#pragma once
// The text screen as a program sees it at B800h: 80x25 cells of a CP437
// character and an attribute byte, plus the BIOS cursor.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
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

// Aligned to its size so that std::atomic<Cell> is a plain 16-bit atomic for every
// compiler (clang would otherwise call the library for an under-aligned type).
struct alignas(2) Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = Attribute::make(kLightGrey, kBlack);
  bool operator==(const Cell&) const = default;
};

// Like a PC's video memory, it may be read by the display (the host's
// refresh thread) while the program writes it: cells, cursor and generation
// are atomics. A reader that takes generation() first and then the cells
// sees every change up to that generation; what it shows of a later one is
// put right by the next read, as a display would. Only the program's thread
// writes.
//
// A listener, if set, hears of every change, on the writing thread (the
// host wakes its display with it; tests and simulated machines leave it
// unset). A copy does not take it over.
class VideoMemory {
 public:
  VideoMemory() = default;
  // A copy is a snapshot of the cells and cursor as they are.
  VideoMemory(const VideoMemory& other) { copy_from(other); }
  VideoMemory& operator=(const VideoMemory& other) {
    if (this != &other) {
      copy_from(other);
      changed();
    }
    return *this;
  }

  // Rows and columns count from 0 here; out-of-range cells are ignored on
  // write and read as a blank.
  void put(int row, int column, Cell cell) {
    if (!inside(row, column)) return;
    auto& c = cells_[index(row, column)];
    if (c.load(std::memory_order_relaxed) != cell) {
      c.store(cell, std::memory_order_relaxed);
      changed();
    }
  }
  Cell at(int row, int column) const {
    return inside(row, column) ? cells_[index(row, column)].load(std::memory_order_relaxed) : Cell{};
  }

  // The characters of one row (0-based) as CP437 bytes, for tests.
  std::string row_text(int row) const {
    std::string s;
    for (int c = 0; c < kScreenColumns; ++c) s.push_back(static_cast<char>(at(row, c).character));
    return s;
  }

  void set_cursor(int row, int column) {
    if (row == cursor_row() && column == cursor_column()) return;
    cursor_row_.store(row, std::memory_order_relaxed);
    cursor_column_.store(column, std::memory_order_relaxed);
    changed();
  }
  void set_cursor_visible(bool visible) {
    if (visible == cursor_visible()) return;
    cursor_visible_.store(visible, std::memory_order_relaxed);
    changed();
  }
  int cursor_row() const { return cursor_row_.load(std::memory_order_relaxed); }
  int cursor_column() const { return cursor_column_.load(std::memory_order_relaxed); }
  bool cursor_visible() const { return cursor_visible_.load(std::memory_order_relaxed); }

  // Changes with every visible change, so a renderer can tell when to draw.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  static bool inside(int row, int column) {
    return row >= 0 && row < kScreenRows && column >= 0 && column < kScreenColumns;
  }
  static std::size_t index(int row, int column) { return static_cast<std::size_t>(row * kScreenColumns + column); }

  // The one writer counts up; release, so that a reader that sees the new
  // generation sees the change that made it.
  void changed() {
    generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (listener_) listener_();
  }
  void copy_from(const VideoMemory& other) {
    for (std::size_t i = 0; i < cells_.size(); ++i)
      cells_[i].store(other.cells_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    cursor_row_.store(other.cursor_row(), std::memory_order_relaxed);
    cursor_column_.store(other.cursor_column(), std::memory_order_relaxed);
    cursor_visible_.store(other.cursor_visible(), std::memory_order_relaxed);
  }

  static_assert(std::atomic<Cell>::is_always_lock_free);
  std::array<std::atomic<Cell>, kScreenRows * kScreenColumns> cells_{};
  std::atomic<int> cursor_row_ = 0;
  std::atomic<int> cursor_column_ = 0;
  std::atomic<bool> cursor_visible_ = true;
  std::atomic<std::uint64_t> generation_ = 0;
  std::function<void()> listener_;
};

}  // namespace pc
