/*
 * Holds four windows as constant data: size, position, colours, fixed texts and the fields the
 * user moves through. Each function builds its layout on the first call, in a function-local
 * static, and returns a reference to that same object from then on, so callers share it and need
 * not copy it. A window's fields are numbered from 1 in the order of its list, and code that acts
 * on a field number depends on that order.
 */
#include "app/layouts.h"

namespace app {

using runtime::Colours;
using runtime::Picture;

// "White" in these windows is the PC's normal white (light grey); the main
// menu's title is in bright white.
const runtime::WindowLayout& main_menu_layout() {
  static const runtime::WindowLayout layout{
      .rows = 15,
      .columns = 50,
      .row = 6,
      .column = 16,
      .colours = {runtime::kLightGrey, runtime::kBlue},
      .help_id = "MENU",
      .border = true,
      .separators = {4},
      .texts = {{3, runtime::kCentre, "Kestrel File Transfer Program", Colours{runtime::kWhite, runtime::kBlue}}},
      .fields = {runtime::menu({{6, 16, "Standby for Function"}, {8, 19, "Set Parameters"}, {10, 24, "Quit"}})},
  };
  return layout;
}

// Two rows taller than the main menu at the same corner: from row 6 its 17 rows end at row 22, and
// from column 16 its 50 columns end at column 65.
const runtime::WindowLayout& parameter_menu_layout() {
  static const runtime::WindowLayout layout{
      .rows = 17,
      .columns = 50,
      .row = 6,
      .column = 16,
      .colours = {runtime::kBlack, runtime::kCyan},
      .help_id = "MENU01",
      .border = true,
      .separators = {3},
      .texts = {{2, 19, "Parameter Setup"}},
      .fields = {runtime::menu({{5, 18, "Clear Error Flag"},
                                {7, 20, "Files to Send"},
                                {9, 18, "Call Back Numbers"},
                                {11, 21, "Modem Times"},
                                {13, 18, "Standard Settings"},
                                {15, 24, "Quit"}})},
  };
  return layout;
}

const runtime::WindowLayout& function_menu_layout() {
  // The window covers the whole screen of 25 rows by 80 columns. Both reached() entries must stay
  // ahead of the menu, since dropping one would change the menu's field number.
  static const runtime::WindowLayout layout{
      .rows = 25,
      .columns = 80,
      .row = 1,
      .column = 1,
      .colours = {runtime::kBlack, runtime::kCyan},
      .help_id = "MENU01",
      .border = true,
      .separators = {3},
      .texts = {{2, 35, "Function Menu"}},
      .fields = {runtime::reached(), runtime::reached(),
                 runtime::menu({{7, 33, "Go to Ready State"},
                                {9, 34, "Close Comm Port"},
                                {11, 33, "Initialize Modem"},
                                {14, 39, "Quit"}})},
  };
  return layout;
}

const runtime::WindowLayout& modem_time_layout() {
  // The first four fields pair up by position with the values MODEM_TIME hands to its window, and
  // the key field takes none. That key field sits on the blinking "Confirm" text, both at row 10,
  // column 18, so move them together.
  static const runtime::WindowLayout layout{
      .rows = 12,
      .columns = 41,
      .row = runtime::kCentre,
      .column = runtime::kCentre,
      .colours = {runtime::kLightGrey, runtime::kRed},
      .help_id = "TIMER",
      .border = true,
      .separators = {3},
      .texts =
          {
              {2, 12, "MODEM ON & OFF TIMES"},
              {4, 14, "On day :"},
              {5, 14, "On time:"},
              {7, 13, "Off day :"},
              {8, 13, "Off time:"},
              {10, 18, "Confirm", Colours{runtime::kYellow + runtime::kBlink, runtime::kRed}},
              {11, 2, "F1:Help"},
          },
      // In the order of modem_time_field.
      .fields =
          {
              runtime::entry(4, 22, Picture::date()),
              runtime::entry(5, 22, Picture::time_seconds()),
              runtime::entry(7, 22, Picture::date()),
              runtime::entry(8, 22, Picture::time_seconds()),
              runtime::key_field(10, 18),
          },
  };
  return layout;
}

}  // namespace app
