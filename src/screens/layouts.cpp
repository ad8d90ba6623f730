/*
 * Describes six windows as constant data that the table and form procedures hand to their engines.
 * Texts sit at fixed places, and the field list holds what shows or takes data. A field's number
 * is its position in that list, counted from 1. The constants in layouts.h and the value lists
 * that the send-queue and settings forms pass to Form follow the same order, so adding, removing
 * or swapping a field means changing them together.
 */
#include "screens/layouts.h"

namespace screens {

using runtime::Colours;
using runtime::Picture;

// "White" in these windows is the PC's normal white (light grey), as in the
// menus. Every row area is black on light grey and its bar the same colours
// exchanged.
namespace {
// Text colour first, then background. The settings table is the exception: it uses this pair for
// its bar, not its row area.
constexpr Colours kRowArea{runtime::kBlack, runtime::kLightGrey};
}  // namespace

// The headings must stay above the columns that send_queue_table sets at 3, 14, 20, 22 and 39. The
// row area is 56 wide from column 3, so it ends at 58, just where the 20 characters of the
// destination name from 39 end. Its 15 rows from row 4 end at 18, leaving 19 and 20 for the key
// hints.
const runtime::WindowLayout& send_queue_table_layout() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const runtime::WindowLayout layout{
      .rows = 21,
      .columns = 60,
      .colours = {runtime::kLightGrey, runtime::kRed},
      .help_id = "TABLE01",
      .border = true,
      .texts =
          {
              {2, 25, "Files to Send"},
              {3, 5, "Date"},
              {3, 14, "Time"},
              {3, 20, "S"},
              {3, 22, "File"},
              {3, 39, "Dest"},
              {19, 3, "Ins to Add"},
              {19, 46, "Del to Delete"},
              {20, 3, "Enter to Change"},
              {20, 48, "Esc to Exit"},
          },
      .fields = {runtime::rows(4, 3, 15, 56, kRowArea)},
  };
  return layout;
}

// The reached() fields have no place on the screen but still take a number. The second of them is
// field 7, where LSTFRM's rule opens the destination picker. The number and name beside DEST are
// display fields, filled from that choice and not typed. After a pick, pick_destination redraws
// from field 5 to the size of this list, so a field appended here is redrawn too.
const runtime::WindowLayout& send_queue_form_layout() {
  static const runtime::WindowLayout layout{
      .rows = 10,
      .columns = 43,
      .colours = {runtime::kLightGrey, runtime::kBlue},
      .help_id = "FORM01",
      .border = true,
      .texts =
          {
              {2, 18, "List Form"},
              {4, 4, "DATE"},
              {4, 13, ":"},
              {5, 4, "TIME"},
              {5, 13, ":"},
              {6, 4, "DEST"},
              {6, 13, ":"},
              {7, 4, "STATUS   :"},
              {8, 4, "FILE NAME:"},
          },
      // In the order of send_queue_form_field.
      .fields =
          {
              runtime::display(3, 8, Picture::string(30)),
              runtime::reached(),
              runtime::entry(4, 14, Picture::date()),
              runtime::entry(5, 14, Picture::time()),
              runtime::display(6, 14, Picture::number(3)),
              runtime::display(6, 18, Picture::string(20)),
              runtime::reached(),
              runtime::menu({{7, 16, "Open"}, {7, 21, "Sent"}, {7, 26, "Error"}}),
              runtime::entry(8, 14, Picture::string(16)),
              runtime::reached(),
              runtime::key_field(3, 8),
          },
  };
  return layout;
}

// Names its own corner, row 3 and column 12, which the other layouts leave out. The locator comes
// first in the list, which makes the row area field 2. Sixteen rows from row 4 end at 19, just
// above the hints.
const runtime::WindowLayout& destination_table_layout() {
  static const runtime::WindowLayout layout{
      .rows = 22,
      .columns = 58,
      .row = 3,
      .column = 12,
      .colours = {runtime::kBlack, runtime::kCyan},
      .help_id = "TABLE01",
      .border = true,
      .texts =
          {
              {2, 19, "Call Back Destinations"},
              {3, 3, "Locate:"},
              {20, 3, "Ins to Add"},
              {20, 44, "Del to Delete"},
              {21, 3, "Enter to Change"},
              {21, 46, "Esc to Exit"},
          },
      // In the order of destination_table_field.
      .fields = {runtime::display(3, 10, Picture::string(20)), runtime::rows(4, 3, 16, 54, kRowArea)},
  };
  return layout;
}

// The ID is a display field, so the user sees it but cannot type it. The message and the closing
// key field share row 3, column 5.
const runtime::WindowLayout& destination_form_layout() {
  static const runtime::WindowLayout layout{
      .rows = 11,
      .columns = 38,
      .colours = {runtime::kBlack, runtime::kRed},
      .help_id = "FORM01",
      .border = true,
      .texts =
          {
              {2, 12, "Destination Form"},
              {4, 4, "DESTINATION:"},
              {5, 4, "ID"},
              {5, 15, ":"},
              {6, 4, "PHONE"},
              {6, 15, ":"},
              {7, 4, "BAUD"},
              {7, 15, ":"},
              {8, 4, "Error Count:"},
              {9, 4, "RETRY COUNT:"},
          },
      // In the order of destination_form_field.
      .fields =
          {
              runtime::display(3, 5, Picture::string(30)),
              runtime::reached(),
              runtime::entry(4, 16, Picture::string(20)),
              runtime::display(5, 16, Picture::number(4)),
              runtime::entry(6, 16, Picture::string(20)),
              runtime::menu({{7, 21, "2400"}, {7, 26, "1200"}, {7, 31, "300"}}),
              runtime::entry(8, 16, Picture::number(2)),
              runtime::entry(9, 16, Picture::number(1)),
              runtime::reached(),
              runtime::key_field(3, 5),
          },
  };
  return layout;
}

// The headings take two lines, "Dial" over "Prefix" and "C/B" over "Mode", above the columns set
// in settings_table.
const runtime::WindowLayout& settings_table_layout() {
  // Sets the two key hints apart from the window's light grey text.
  constexpr Colours kNotes{runtime::kYellow, runtime::kBlack};
  static const runtime::WindowLayout layout{
      .rows = 9,
      .columns = 29,
      .colours = {runtime::kLightGrey, runtime::kBlack},
      .help_id = "TABLE01",
      .border = true,
      .separators = {3},
      .texts =
          {
              {2, 7, "Standard Settings"},
              {4, 18, "Dial"},
              {4, 24, "C/B"},
              {5, 3, "Num Port BAUD Prefix Mode"},
              {7, 8, "Enter to Change", kNotes},
              {8, 10, "Esc to Exit", kNotes},
          },
      // One row: the bar is always on it.
      .fields = {runtime::rows(6, 3, 1, 24, Colours{runtime::kLightGrey, runtime::kBlack}, kRowArea)},
  };
  return layout;
}

// The record number is only displayed, since number_new_settings assigns it. The send size has
// room for four digits, so 9999 fits the field; the limit of 2000 is kept by the rule in STDFRM,
// not here.
const runtime::WindowLayout& settings_form_layout() {
  static const runtime::WindowLayout layout{
      .rows = 14,
      .columns = 36,
      .colours = {runtime::kLightGrey, runtime::kRed},
      .help_id = "FORM01",
      .border = true,
      .texts =
          {
              {2, 11, "Standard Settings"},
              {4, 4, "R NUM"},
              {4, 14, ":"},
              {5, 4, "PORT"},
              {5, 14, ":"},
              {6, 4, "BAUD"},
              {6, 14, ":"},
              {7, 4, "DIALPREFIX:"},
              {8, 4, "CALLBACK"},
              {8, 14, ":"},
              {9, 4, "INITSTRING:"},
              {10, 4, "DIRECTORY :"},
              {11, 4, "STATION ID:"},
              {12, 4, "SEND SIZE :"},
          },
      // In the order of settings_form_field.
      .fields =
          {
              runtime::display(3, 4, Picture::string(30)),
              runtime::reached(),
              runtime::display(4, 15, Picture::number(2)),
              runtime::menu({{5, 18, "1"}, {5, 20, "2"}, {5, 22, "3"}, {5, 24, "4"}}),
              runtime::menu({{6, 21, "2400"}, {6, 26, "1200"}, {6, 31, "300"}}),
              runtime::menu({{7, 19, "DT"}, {7, 22, "DP"}}),
              runtime::menu({{8, 18, "Yes"}, {8, 22, "No"}}),
              runtime::entry(9, 15, Picture::string(20)),
              runtime::entry(10, 15, Picture::string(12)),
              runtime::entry(11, 15, Picture::string(20)),
              runtime::entry(12, 15, Picture::number(4)),
              runtime::reached(),
              runtime::key_field(3, 4),
          },
  };
  return layout;
}

}  // namespace screens
