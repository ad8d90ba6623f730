/*
 * Builds the fixed descriptions that a runtime::Window is made from, one function per window. Each
 * layout is a function-local static, built on the first call and handed out by reference for the
 * rest of the program. A caller binds its variables to the fields by position, as Ready::WAIT
 * does, so the order in .fields must match the numbers in layouts.h.
 */
#include "protocol/layouts.h"

#include <string>

namespace protocol {

using runtime::Colours;
using runtime::Picture;

namespace {
// The colours the Parts leave open: those of the other windows of the modem
// dialogue (DIALNUM's).
constexpr Colours kDialogue{runtime::kLightGrey, runtime::kBlack};
}  // namespace

// The 20-character text at column 4 ends at 23, which leaves two blanks before each border of the
// 26 columns.
const runtime::WindowLayout& response_window_layout() {
  static const runtime::WindowLayout layout{
      .rows = 5,
      .columns = 26,
      .row = 10,
      .column = 28,
      .colours = kDialogue,
      .border = true,
      .texts = {{3, 4, "WAITING FOR RESPONSE"}},
      .fields = {runtime::display(4, 12, Picture::string(4))},
  };
  return layout;
}

// The box (screen rows 10 to 13, columns 20 to 62) is in black on light
// grey (70h); its inside is painted by the blank texts behind the words.
const runtime::WindowLayout& callback_screen_layout() {
  constexpr Colours kBox{runtime::kBlack, runtime::kLightGrey};
  // The box's edges take columns 20 and 62, so 41 blanks from column 21 fill exactly the inside.
  // They are listed before the words that lie over them. Title and underline are both 39 long and
  // run from column 22 to 60.
  static const runtime::WindowLayout layout{
      .rows = 25,
      .columns = 80,
      .row = 1,
      .column = 1,
      .colours = kDialogue,
      .boxes = {{10, 20, 4, 43}},
      .texts = {{11, 21, std::string(41, ' '), kBox},
                {12, 21, std::string(41, ' '), kBox},
                {11, 22, "W A I T I N G   F O R   C A L L B A C K", kBox},
                {12, 22, std::string(39, '='), kBox}},
      .fields = {runtime::display(14, 31, Picture::string(callback_field::kElapsedWidth),
                                  Colours{runtime::kYellow, runtime::kBlack})},
  };
  return layout;
}

// The 33-character fields run from column 2 to 34, right up to the borders. Both number labels end
// at column 16, so the numbers line up at 17.
const runtime::WindowLayout& xmit_stats_layout() {
  static const runtime::WindowLayout layout{
      .rows = 15,
      .columns = 35,
      .row = runtime::kCentre,
      .column = runtime::kCentre,
      .colours = kDialogue,
      .border = true,
      .separators = {3},
      .texts = {{2, 14, "XMIT STATS"},
                {7, 10, "LENGTH:"},
                {9, 10, "SENT  :"},
                {11, 12, "ESC TO CANCEL"},
                {14, 13, "-"},
                {14, 23, "-"}},
      .fields = {runtime::display(5, 2, Picture::string(xmit_field::kWidth)),
                 runtime::display(7, 17, Picture::number(10)),
                 runtime::display(9, 17, Picture::number(10)),
                 runtime::display(13, 2, Picture::string(xmit_field::kWidth)),
                 runtime::display(14, 4, Picture::time_seconds()),
                 runtime::display(14, 14, Picture::time_seconds()),
                 runtime::display(14, 24, Picture::time_seconds())},
  };
  return layout;
}

// Fields 1 to 4 go down the window, with the name between the first two status lines. Its 20
// characters at column 25 end at 44, leaving 24 columns on either side.
const runtime::WindowLayout& receive_status_layout() {
  using namespace receive_field;
  static const runtime::WindowLayout layout{
      .rows = 16,
      .columns = 68,
      .row = 4,
      .column = 7,
      .colours = kDialogue,
      .border = true,
      .separators = {3},
      .texts = {{2, 28, "Receive Status"}, {14, 30, "-"}, {14, 40, "-"}, {15, 26, "NAKS:"}, {15, 38, "NAK:"}},
      .fields = {runtime::display(6, 2, Picture::string(kStatusWidth)),
                 runtime::display(8, 25, Picture::string(kNameWidth)),
                 runtime::display(10, 2, Picture::string(kStatusWidth)),
                 runtime::display(12, 2, Picture::string(kStatusWidth)),
                 runtime::display(14, 21, Picture::time_seconds()),
                 runtime::display(14, 31, Picture::time_seconds()),
                 runtime::display(14, 41, Picture::time_seconds()),
                 runtime::display(15, 31, Picture::string(kCounterWidth)),
                 runtime::display(15, 42, Picture::string(kCounterWidth))},
  };
  return layout;
}

// The label's 14 characters from column 15 end at 28, so the count follows at 29.
// Ready::show_status centres its text to kWidth, which must stay the window's 47 columns less the
// two borders.
const runtime::WindowLayout& transfer_status_layout() {
  static const runtime::WindowLayout layout{
      .rows = 15,
      .columns = 47,
      .row = 6,
      .column = 18,
      .colours = kDialogue,
      .border = true,
      .separators = {3},
      .texts = {{2, 15, "File Transfer Status"}, {5, 15, "Files to Send:"}},
      .fields = {runtime::display(5, 29, Picture::number(6)),
                 runtime::display(7, 2, Picture::string(transfer_field::kWidth)),
                 runtime::display(9, 2, Picture::string(transfer_field::kWidth))},
  };
  return layout;
}

}  // namespace protocol
