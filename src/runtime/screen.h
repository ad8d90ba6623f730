#pragma once
// The screen service: windows opened from a layout (layout.h) and the drawing
// operations. Every operation works on the current window, the one opened
// last; before any window is open that is the whole screen (25 rows by 80
// columns, light grey on black). Rows and columns count from the current
// window's corner (row 1, column 1); what falls outside the window is cut.
// Drawing goes to the machine's video memory only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/binding.h"
#include "runtime/fixed_string.h"
#include "runtime/layout.h"
#include "runtime/picture.h"

namespace runtime {

class Runtime;
struct Frame;  // the state of one open window (frame.h, private)

// A piece of text to show: a string, a string_view, or a fixed-length char
// field (taken up to its length, or to a terminating NUL, so both string
// literals and blank-padded arrays without a NUL are safe).
class TextRef {
 public:
  TextRef(std::string_view s) : s_(s) {}          // NOLINT: implicit
  TextRef(const std::string& s) : s_(s) {}        // NOLINT: implicit
  TextRef(std::span<const char> s) : s_(s.data(), s.size()) {}  // NOLINT: implicit
  template <std::size_t N>
  TextRef(const FixedString<N>& s) : s_(s.view()) {}  // NOLINT: implicit
  template <std::size_t N>
  TextRef(const char (&a)[N]) : s_(a, bounded(a, N)) {}  // NOLINT: implicit
  std::string_view view() const { return s_; }

 private:
  static std::size_t bounded(const char* a, std::size_t n) {
    std::size_t i = 0;
    while (i < n && a[i] != '\0') ++i;
    return i;
  }
  std::string_view s_;
};

class Screen {
 public:
  explicit Screen(Runtime& runtime);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Shows text (as it stands), a string in a picture's columns, or a number,
  // date or time by its picture, at row/column of the current window in the
  // current colour.
  void show(int row, int column, TextRef text);
  void show(int row, int column, TextRef text, Picture picture);
  void show(int row, int column, std::int64_t value, Picture picture);
  // Blanks the whole current window, or an area of it, in the current colour.
  void blank();
  void blank(int row, int column, int rows, int columns);
  // The same two in screen coordinates (rows 1-25, columns 1-80) whatever
  // window is open, in the current window's colours: for the status line,
  // screen row 23, which the trace writes to under any window. The window
  // that closes later gives back only its own area.
  void show_on_screen(int row, int column, TextRef text);
  void blank_on_screen(int row, int column, int rows, int columns);
  // Scrolls an area by `count` rows: up if positive, down if negative, at most
  // 25 either way; the rows that come free are blanked in the current colour.
  void scroll(int row, int column, int rows, int columns, int count);
  // The current colour: foreground 0-15 (+16 to blink), background 0-7. Once
  // set it is used for everything drawn afterwards, windows opened later
  // included (their own colours give way to it; texts and fields with colours
  // of their own keep them), until set_colour() without arguments goes back
  // to each window's own colours.
  void set_colour(int foreground, int background);
  void set_colour();
  // The cursor: shown or hidden, and where (in the current window).
  void cursor(bool visible);
  void set_cursor(int row, int column);

  // The current window's size and help id ("" for the bare screen).
  int rows() const;
  int columns() const;
  const std::string& help_id() const;

  // --- for the run-time services themselves ---------------------------------
  Frame& top();
  const Frame& top() const;
  void push(Frame& frame);
  void pop(Frame& frame);
  // The attribute drawn with the window's colours (or the current colour
  // when one is set), and with explicit colours.
  std::uint8_t attribute(const Frame& frame) const;
  std::uint8_t attribute(const Frame& frame, const std::optional<Colours>& own) const;
  static std::uint8_t attribute(const Colours& colours);
  Colours colours(const Frame& frame) const;  // the window's colours, or the current colour when set
  void draw_layout(const Frame& frame);
  void draw_box(const Frame& frame, int row, int column, int rows, int columns, std::uint8_t attribute);
  void put_text(const Frame& frame, int row, int column, std::string_view text, std::uint8_t attribute);
  void fill(const Frame& frame, int row, int column, int rows, int columns, std::uint8_t attribute);
  void set_attributes(const Frame& frame, int row, int column, int columns, std::uint8_t attribute);

 private:
  Runtime& runtime_;
  std::unique_ptr<Frame> base_;  // the bare screen, never popped
  std::vector<Frame*> stack_;    // base_ first, the current window last
  std::optional<Colours> colour_;
};

// An open window. It is drawn when constructed, with every bound field shown
// from its variable, becomes the current window, and closes when it goes out
// of scope: what lay under it comes back, cursor included. Windows close in
// the reverse order of opening (scopes guarantee it).
//
// `bindings`: the variables of the layout's fields, in field order (field 1
// first); fields without a variable take Binding{}; missing ones at the end
// are unbound.
class Window {
 public:
  Window(Runtime& runtime, const WindowLayout& layout, std::vector<Binding> bindings = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Binds (or rebinds) field `field` (1-based); shown at the next display.
  void bind(int field, Binding variable);
  // The row field of a browse table: `current_row` is the bar's row (1 to
  // the area's height), read when the bar is entered and set when the field
  // ends; `filled_rows` tells how many rows from the top hold an entry now
  // (the bar never goes below them; with none, the field completes at once).
  void bind_rows(int field, Binding current_row, std::function<int()> filled_rows);

 private:
  Runtime& runtime_;
  std::unique_ptr<Frame> frame_;
};

}  // namespace runtime
