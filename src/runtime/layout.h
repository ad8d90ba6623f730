#pragma once
// A window described as data: size, position or centred, colours, help id,
// texts, boxes and fields. Rows and columns of everything inside a window
// count from its top-left corner, which is row 1, column 1 (the border, when
// there is one, lies on row 1, the last row, column 1 and the last column).
//
//   const runtime::WindowLayout kMenu{
//       .rows = 15, .columns = 50, .row = 6, .column = 16,
//       .colours = {runtime::kWhite, runtime::kBlue}, .help_id = "MENU",
//       .border = true, .separators = {4},
//       .texts = {{3, runtime::kCentre, "Kestrel File Transfer Program", runtime::Colours{runtime::kWhite, runtime::kBlue}}},
//       .fields = {runtime::menu({{6, 16, "Standby for Function"}, {8, 19, "Set Parameters"}, {10, 24, "Quit"}})},
//   };
#include <optional>
#include <string>
#include <vector>

#include "pc/video_memory.h"
#include "runtime/picture.h"

namespace runtime {

// The 16 colours by their PC numbers, as the video memory has them.
// Foregrounds 0-15; add kBlink (16) for a blinking foreground. Backgrounds 0-7.
using pc::Colour;
using enum pc::Colour;
constexpr int kBlink = 16;

struct Colours {
  int foreground = kLightGrey;  // 0-15, +16 to blink
  int background = kBlack;      // 0-7
  bool operator==(const Colours&) const = default;
  // Foreground and background exchanged (the highlight of a menu item, the
  // bar of a browse table): the background becomes the foreground and the
  // foreground, without its bright bit, the background.
  Colours exchanged() const { return {background, foreground & 7}; }
};

// A window's `row` or `column`, or a text's `column`, of kCentre: centred on
// the screen (window) or in the window (text).
constexpr int kCentre = 0;

struct Text {
  int row = 1;
  int column = 1;  // kCentre: centred in the window's width
  std::string text{};
  std::optional<Colours> colours{};  // none: the window's colours
};

// A double-line box inside the window (the window's own border is `border`).
struct Box {
  int row = 1;
  int column = 1;
  int rows = 0;
  int columns = 0;
};

struct MenuItem {
  int row = 1;
  int column = 1;
  std::string text{};
};

// The kinds of field, see keys.h for how accept treats each.
enum class FieldKind : std::uint8_t {
  Entry,    // typed: string, number, date or time, by its picture
  Menu,     // items at positions, one highlighted; arrows, first letter, Enter
  Key,      // waits for one key and returns it (confirmations)
  Reached,  // completes as soon as it is reached, with the key that reached it
  Display,  // shown, never edited: accept passes it by
  Rows,     // the bar of a browse table over a row area
};

struct FieldSpec {
  FieldKind kind = FieldKind::Display;
  int row = 1;
  int column = 1;
  // Entry and display fields: how the variable is shown, and in how many
  // columns (a string variable may be longer: it scrolls in its columns).
  // Rows: picture.width is the width of the row area.
  Picture picture{};
  std::vector<MenuItem> items{};   // Menu
  int rows = 0;                    // Rows: the height of the row area
  std::optional<Colours> colours{};  // Entry/Display/Menu: the field's colours; Rows: the row area's
  std::optional<Colours> bar{};      // Rows: the bar (none: the area's colours exchanged)
};

// Shorthands for the field table of a layout.
inline FieldSpec entry(int row, int column, Picture picture, std::optional<Colours> colours = std::nullopt) {
  return {.kind = FieldKind::Entry, .row = row, .column = column, .picture = picture, .colours = colours};
}
inline FieldSpec display(int row, int column, Picture picture, std::optional<Colours> colours = std::nullopt) {
  return {.kind = FieldKind::Display, .row = row, .column = column, .picture = picture, .colours = colours};
}
inline FieldSpec menu(std::vector<MenuItem> items, std::optional<Colours> colours = std::nullopt) {
  int row = items.empty() ? 1 : items.front().row;
  int column = items.empty() ? 1 : items.front().column;
  return {.kind = FieldKind::Menu, .row = row, .column = column, .items = std::move(items), .colours = colours};
}
// A confirmation: the cursor (when shown) waits at row/column.
inline FieldSpec key_field(int row = 1, int column = 1) {
  return {.kind = FieldKind::Key, .row = row, .column = column};
}
inline FieldSpec reached() { return {.kind = FieldKind::Reached}; }
inline FieldSpec rows(int row, int column, int height, int width, std::optional<Colours> area = std::nullopt,
                      std::optional<Colours> bar = std::nullopt) {
  return {.kind = FieldKind::Rows, .row = row, .column = column, .picture = Picture::string(width),
          .rows = height, .colours = area, .bar = bar};
}

struct WindowLayout {
  int rows = 25;
  int columns = 80;
  int row = kCentre;     // screen row of the top-left corner, 1-25, or kCentre
  int column = kCentre;  // screen column of the top-left corner, 1-80, or kCentre
  Colours colours{};
  std::string help_id{};         // the HELPER.HLP section F1 shows
  bool border = false;           // double-line border round the window
  std::vector<int> separators{}; // double lines across the window at these rows
  std::vector<Box> boxes{};
  std::vector<Text> texts{};
  std::vector<FieldSpec> fields{};  // numbered from 1 in this order (screen order)
};

}  // namespace runtime
