/*
 * Draws through the run-time screen and its windows and reads characters, colours and cursor back
 * from the machine's video memory. Drawing calls count rows and columns from 1 at the current
 * window's corner, the fixture's row(), at() and attribute() from 1 at the screen's, and the video
 * memory's cursor from 0. Windows live in inner blocks because closing one, at the end of its
 * scope, puts back what it covered.
 */
#include "runtime/screen.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace runtime {
namespace {

using testing::RuntimeTest;
using ScreenTest = RuntimeTest;

// Covers screen rows 6-20 and columns 16-65. Separator and text rows count from the frame's top
// row, so text row 3 is screen row 8.
const WindowLayout kMenuLayout{
    .rows = 15, .columns = 50, .row = 6, .column = 16,
    .colours = {kWhite, kBlue}, .help_id = "MENU",
    .border = true, .separators = {4},
    .texts = {{3, kCentre, "Kestrel  File Transfer  Program", Colours{kWhite, kBlue}}, {6, 16, "Standby"}},
};

TEST_F(ScreenTest, WindowDrawsItsLayoutAndRestoresWhatLayUnder) {
  std::vector<std::string> open_rows;
  std::uint8_t inside = 0, text = 0;
  run([&](Runtime& rt) {
    rt.screen().show(7, 20, "underneath");
    {
      Window w(rt, kMenuLayout);
      for (int r = 6; r <= 20; ++r) open_rows.push_back(row(r).substr(15, 50));
      inside = attribute(7, 17);
      text = attribute(8, 25);
      // Window position 2,2 is screen row 6 + 1 and column 16 + 1.
      rt.screen().show(2, 2, "x");
      EXPECT_EQ(at(7, 17, 1), "x");
      EXPECT_EQ(rt.screen().rows(), 15);
      EXPECT_EQ(rt.screen().help_id(), "MENU");
    }
  });
  // Double-line frame characters of code page 437: two corners and 48 lines make the 50 columns.
  EXPECT_EQ(open_rows[0], "\xC9" + std::string(48, '\xCD') + "\xBB");
  // The title has 31 characters, which leaves 17 of the 48 inner columns: 8 before it and 9 after.
  EXPECT_EQ(open_rows[2], "\xBA        Kestrel  File Transfer  Program         \xBA");
  EXPECT_EQ(open_rows[3], "\xCC" + std::string(48, '\xCD') + "\xB9");
  EXPECT_EQ(open_rows[5].substr(15, 7), "Standby");
  EXPECT_EQ(open_rows[14], "\xC8" + std::string(48, '\xCD') + "\xBC");
  EXPECT_EQ(inside, colours(kWhite, kBlue));
  EXPECT_EQ(text, colours(kWhite, kBlue));
  // Closed: the screen as it was.
  EXPECT_EQ(at(7, 20, 10), "underneath");
  EXPECT_EQ(row(6), std::string(80, ' '));
  EXPECT_EQ(attribute(6, 16), colours(kLightGrey, kBlack));
}

TEST_F(ScreenTest, CentredWindowsAndNestedCloseInOrder) {
  std::string centred_top;
  run([&](Runtime& rt) {
    Window outer(rt, kMenuLayout);
    {
      Window inner(rt, WindowLayout{.rows = 10, .columns = 41, .colours = {kWhite, kRed}, .border = true});
      // 10 rows centred in 25: rows 8-17; 41 columns in 80: columns 20-60.
      centred_top = row(8).substr(19, 41);
      // The row just above the inner window, still the outer one's empty second row.
      EXPECT_EQ(at(7, 20, 1), " ");
      EXPECT_EQ(attribute(17, 60), colours(kWhite, kRed));
    }
    // The inner window had covered the outer one's title on row 8; closing it brings the title
    // back.
    EXPECT_EQ(at(8, 25, 31), "Kestrel  File Transfer  Program");
  });
  EXPECT_EQ(centred_top, "\xC9" + std::string(39, '\xCD') + "\xBB");
}

TEST_F(ScreenTest, ShowBlankScrollInTheCurrentWindow) {
  run([&](Runtime& rt) {
    Window w(rt, WindowLayout{.rows = 10, .columns = 30, .row = 3, .column = 5});
    Screen& s = rt.screen();
    s.show(1, 1, pc::day_number({2026, 12, 31}), Picture::date());
    s.show(2, 1, pc::time_of_day({9, 7, 5, 0}), Picture::time());
    s.show(3, 1, pc::time_of_day({9, 7, 5, 0}), Picture::time_seconds());
    s.show(4, 1, 7, Picture::number(3));
    char field[6] = {'A', 'B', 'C', ' ', ' ', ' '};  // no NUL: shown to its length
    s.show(5, 1, field);
    // Window column 7 is screen column 11 and the window ends at column 34, so 24 characters fit.
    s.show(5, 7, "toolongforthewindow-cut-at-its-right-edge");
    EXPECT_EQ(at(3, 5, 10), "12/31/2026");
    EXPECT_EQ(at(4, 5, 5), "09:07");
    EXPECT_EQ(at(5, 5, 8), "09:07:05");
    EXPECT_EQ(at(6, 5, 3), "  7");
    EXPECT_EQ(at(7, 5, 6), "ABC   ");
    EXPECT_EQ(at(7, 35, 1), " ");  // outside the window: cut
    // One row of five columns: 12/31 goes and /2026 stays.
    s.blank(1, 1, 1, 5);
    EXPECT_EQ(at(3, 5, 10), "     /2026");
    // Rows 1-4 of the area, column 1-10: up 1, then down 2.
    s.scroll(1, 1, 4, 10, 1);
    EXPECT_EQ(at(3, 5, 5), "09:07");
    EXPECT_EQ(at(5, 5, 3), "  7");
    EXPECT_EQ(at(6, 5, 3), "   ");
    // After the first scroll the area held 09:07, 09:07:05, 7 and a blank row. Two rows down puts
    // 09:07 on area row 3, which is screen row 5, and pushes the last two rows out.
    s.scroll(1, 1, 4, 10, -2);
    EXPECT_EQ(at(3, 5, 5), "     ");
    EXPECT_EQ(at(5, 5, 5), "09:07");
    s.scroll(1, 1, 4, 10, 100);  // more than the area: all blank
    EXPECT_EQ(at(5, 5, 5), "     ");
  });
}

TEST_F(ScreenTest, ColourSetAppliesUntilResetAndWholeScreenWorksWithoutAWindow) {
  run([&](Runtime& rt) {
    Screen& s = rt.screen();
    s.set_colour(kWhite, kBlack);
    s.blank();
    s.show(25, 1, "status");
    EXPECT_EQ(attribute(1, 1), colours(kWhite, kBlack));
    EXPECT_EQ(attribute(25, 1), colours(kWhite, kBlack));
    EXPECT_EQ(at(25, 1, 6), "status");
    {
      Window w(rt, WindowLayout{.rows = 3, .columns = 10, .row = 1, .column = 1, .colours = {kBlack, kCyan}});
      EXPECT_EQ(attribute(1, 1), colours(kWhite, kBlack));  // the set colour wins
    }
    s.set_colour();
    {
      Window w(rt, WindowLayout{.rows = 3, .columns = 10, .row = 1, .column = 1, .colours = {kBlack, kCyan}});
      EXPECT_EQ(attribute(1, 1), colours(kBlack, kCyan));
      // kBlink is added to the foreground; colours() splits it off again into the attribute's
      // blink bit.
      s.set_colour(kYellow + kBlink, kRed);
      s.show(1, 1, "B");
      EXPECT_EQ(attribute(1, 1), colours(kYellow + kBlink, kRed));
      EXPECT_TRUE(pc::Attribute::blink(attribute(1, 1)));
      s.set_colour();
      s.show(1, 2, "C");
      EXPECT_EQ(attribute(1, 2), colours(kBlack, kCyan));
    }
    // The window is gone and the cells have the white on black that blank() gave them, although no
    // colour is set any more.
    EXPECT_EQ(attribute(1, 1), colours(kWhite, kBlack));
  });
}

// The status line's drawing: screen coordinates under a small window, in its
// colours; closing the window leaves what was drawn outside it.
TEST_F(ScreenTest, OnScreenDrawingIgnoresTheWindowsCorner) {
  run([&](Runtime& rt) {
    rt.screen().show(23, 1, std::string(80, '*'));
    {
      Window w(rt, WindowLayout{.rows = 5, .columns = 26, .row = 10, .column = 28, .colours = {kYellow, kBlue}});
      // 78 columns from column 2 leave the asterisks in columns 1 and 80.
      rt.screen().blank_on_screen(23, 2, 1, 78);
      rt.screen().show_on_screen(23, 36, "X:NO ACK");
      rt.screen().show_on_screen(23, 79, "cut");
      rt.screen().show_on_screen(26, 1, "gone");
    }
  });
  // Column 1, 34 blanks, the message in columns 36-43, 35 blanks, then the two characters that fit
  // in columns 79 and 80. Row 26 does not exist, and its text appears nowhere on this row.
  EXPECT_EQ(row(23), "*" + std::string(34, ' ') + "X:NO ACK" + std::string(35, ' ') + "cu");
  EXPECT_EQ(attribute(23, 1), colours(kLightGrey, kBlack));
  EXPECT_EQ(attribute(23, 2), colours(kYellow, kBlue));
  EXPECT_EQ(attribute(23, 36), colours(kYellow, kBlue));
  EXPECT_EQ(row(12), std::string(80, ' '));
}

TEST_F(ScreenTest, CursorIsPerWindowAndComesBack) {
  run([&](Runtime& rt) {
    rt.screen().set_cursor(25, 80);
    {
      Window w(rt, WindowLayout{.rows = 5, .columns = 20, .row = 2, .column = 3});
      rt.screen().cursor(false);
      // Window position 2,4 in a window at 2,3 is screen row 3, column 6, which the video memory
      // counts as 2 and 5.
      rt.screen().set_cursor(2, 4);
      EXPECT_FALSE(machine_.video().cursor_visible());
      EXPECT_EQ(machine_.video().cursor_row(), 2);
      EXPECT_EQ(machine_.video().cursor_column(), 5);
    }
    // Closing the window brings back both the visibility and the position of the cursor outside
    // it.
    EXPECT_TRUE(machine_.video().cursor_visible());
    EXPECT_EQ(machine_.video().cursor_row(), 24);
    EXPECT_EQ(machine_.video().cursor_column(), 79);
  });
}

}  // namespace
}  // namespace runtime
