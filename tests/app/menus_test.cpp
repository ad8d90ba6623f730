// KESTREL, ORLO and PARM: the two menus as the operator sees them, how they
// are left, the exit procedure, and help by window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station_fixture.h"

namespace app_test {
namespace {

namespace k = pc::key;
using runtime::kBlack;
using runtime::kBlue;
using runtime::kCyan;
using runtime::kLightGrey;
using runtime::kWhite;

// Compares cell by cell and stops at the first difference. The indices here count from 0, while
// the rows and columns given to `expect_shows`, `text_at` and `attribute_at` count from 1. The
// cursor is not part of the comparison.
bool same_screen(const pc::VideoMemory& a, const pc::VideoMemory& b) {
  for (int r = 0; r < pc::kScreenRows; ++r)
    for (int c = 0; c < pc::kScreenColumns; ++c)
      if (!(a.at(r, c) == b.at(r, c))) return false;
  return true;
}

// 48 line characters plus the two corners make the 50 columns from 16 to 65 that both menus'
// frames are checked against.
const std::string kH(48, '\xCD');  // a double line inside a 50-column window

// Keys and snapshots are only queued here and take place, in the order written, inside `run()`.
// `menu` is therefore a reference that is filled later, and every test in this file reads its
// snapshots after `run()` has returned true.
TEST_F(StationTest, MainMenuIsWhiteOnBlueWithItsItems) {
  const auto& menu = snapshot();
  key(k::CtrlEsc);
  ASSERT_TRUE(run());
  // The highlight is the body's colour pair swapped. Only the title has the bright white
  // foreground; the items and the frame are light grey.
  const int body = colour(kLightGrey, kBlue), highlight = colour(kBlue, kLightGrey);
  expect_shows(menu, {
                         {6, 16, "\xC9" + kH + "\xBB", body},
                         {7, 16, "\xBA", body},
                         {7, 65, "\xBA", body},
                         {8, 26, "Kestrel File Transfer Program", colour(kWhite, kBlue)},
                         {9, 16, "\xCC" + kH + "\xB9", body},
                         {11, 31, "Standby for Function", highlight},
                         {13, 34, "Set Parameters", body},
                         {15, 39, "Quit", body},
                         {20, 16, "\xC8" + kH + "\xBC", body},
                     });
  // The inside of the frame starts at column 17 and is 48 wide. The title takes 29, which leaves
  // 19 blanks: 9 before it, so that it starts at column 26, and the odd one after it, making 10.
  EXPECT_EQ(text_at(menu, 8, 17, 48), std::string(9, ' ') + "Kestrel File Transfer Program" + std::string(10, ' '));
  EXPECT_FALSE(menu.cursor_visible());
  // Around it the screen is blank, white on black; the start-up line is gone.
  EXPECT_EQ(menu.row_text(24), std::string(80, ' '));
  EXPECT_EQ(attribute_at(menu, 25, 1), colour(kLightGrey, kBlack));
  EXPECT_EQ(attribute_at(menu, 1, 1), colour(kLightGrey, kBlack));
}

// Down moves from the first item to Set Parameters and Enter opens it. Two Ctrl-Esc are needed at
// the end: the first gives back the main menu, the second ends the program so that `run()` can
// return.
TEST_F(StationTest, ParameterMenuIsBlackOnCyanOverTheMainMenu) {
  keys({k::Down, k::Enter});
  const auto& menu = snapshot();
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  const int body = colour(kBlack, kCyan), highlight = colour(kCyan, kBlack);
  // The window shares its top left corner with the main menu (row 6, column 16) but reaches row
  // 22, two rows below the main menu's bottom line at row 20, so it hides that menu entirely.
  expect_shows(menu, {
                         {6, 16, "\xC9" + kH + "\xBB", body},
                         {7, 34, "Parameter Setup", body},
                         {8, 16, "\xCC" + kH + "\xB9", body},
                         {10, 33, "Clear Error Flag", highlight},
                         {12, 35, "Files to Send", body},
                         {14, 33, "Call Back Numbers", body},
                         {16, 36, "Modem Times", body},
                         {18, 33, "Standard Settings", body},
                         {20, 39, "Quit", body},
                         {22, 16, "\xC8" + kH + "\xBC", body},
                     });
  EXPECT_FALSE(menu.cursor_visible());
}

// A letter moves the highlight without choosing the item: after 'm' the menu is still up with row
// 16 highlighted. Items stand two rows apart, so Up from there lands on row 14. Each step also
// checks a row that must not be highlighted, which would catch a highlight left behind.
TEST_F(StationTest, ArrowsAndLettersMoveTheHighlight) {
  keys({k::Down, k::Enter});
  key('m');
  const auto& by_letter = snapshot();
  key(k::Up);
  const auto& by_arrow = snapshot();
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_EQ(attribute_at(by_letter, 16, 36), colour(kCyan, kBlack));
  EXPECT_EQ(attribute_at(by_letter, 10, 33), colour(kBlack, kCyan));
  EXPECT_EQ(attribute_at(by_arrow, 14, 33), colour(kCyan, kBlack));
  EXPECT_EQ(attribute_at(by_arrow, 16, 36), colour(kBlack, kCyan));
}

// However the program ends from the main menu, the exit procedure runs once.
struct Ending {
  const char* name;
  std::vector<pc::KeyCode> keys;
  bool terminate = false;  // then termination is requested (SIGTERM, SIGHUP on the host)
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

// `StationTest` already brings the test base class, so only the parameter interface is added;
// `TestWithParam` would bring in that base a second time.
class ProgramEnds : public StationTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ProgramEnds, RunningTheExitProcedureOnce) {
  const auto& menu = snapshot();
  for (pc::KeyCode kc : GetParam().keys) key(kc);
  // Queued after the keys, so the request arrives in whatever window they have opened, or in the
  // main menu when there are none.
  if (GetParam().terminate) step([](pc::Machine& m) { m.request_termination(); });
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(menu, "Kestrel File Transfer Program"));
  // Exactly 1 rules out both an ending that skips the procedure and one that runs it again while
  // the windows unwind.
  EXPECT_EQ(station().modem_driver().closep_runs(), 1);
  EXPECT_EQ(outcome(), runtime::ProgramOutcome::Ended);  // as the operator or the system asked
}

INSTANTIATE_TEST_SUITE_P(
    FromTheMainMenu, ProgramEnds,
    ::testing::Values(Ending{"Quit", {k::End, k::Enter}},
                      Ending{"QuitByLetter", {'q', k::Enter}},
                      Ending{"QuitAfterParameterMenu", {k::Down, k::Enter, k::End, k::Enter, k::End, k::Enter}},
                      Ending{"CtrlEsc", {k::CtrlEsc}},
                      // Ctrl-Enter completes the menu pass: the highlighted item is chosen.
                      Ending{"CtrlEnterOnQuit", {k::End, k::CtrlEnter}},
                      Ending{"CtrlEscFromParameterMenuThenMain", {'s', k::Enter, k::CtrlEsc, k::CtrlEsc}},
                      Ending{"EscInCtrlBreakStopBox", {k::CtrlBreak, k::Esc}},
                      Ending{"EscInStopBoxOverParameterMenu", {k::Down, k::Enter, k::CtrlBreak, k::Esc}},
                      Ending{"TerminationRequested", {}, true},
                      Ending{"TerminationRequestedInModemTimes", {k::Down, k::Enter, 'm', k::Enter}, true}),
    [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

TEST_F(StationTest, EscLeavesNoMenu) {
  const auto& main_menu = snapshot();
  key(k::Esc);
  const auto& after_esc = snapshot();
  keys({k::Down, k::Enter});
  const auto& parameters = snapshot();
  key(k::Esc);
  const auto& parameters_after_esc = snapshot();
  // After the ignored Esc, one Ctrl-Esc must be enough to return to the main menu; the next one
  // ends the program.
  key(k::CtrlEsc);
  const auto& back = snapshot();
  key(k::CtrlEsc);
  ASSERT_TRUE(run());
  EXPECT_TRUE(same_screen(main_menu, after_esc));
  EXPECT_TRUE(same_screen(parameters, parameters_after_esc));
  EXPECT_TRUE(shows(back, "Set Parameters"));
  EXPECT_FALSE(shows(back, "Parameter Setup"));
  EXPECT_EQ(station().modem_driver().closep_runs(), 1);
}

TEST_F(StationTest, CtrlEnterChoosesTheHighlightedItem) {
  keys({k::Down, k::CtrlEnter});
  const auto& parameters = snapshot();
  keys({'m', k::CtrlEnter});
  const auto& times = snapshot();
  // The modem times checked (no on time: Confirm waits for its key), then Quit.
  keys({k::CtrlEnter, k::Enter, k::End, k::CtrlEnter});
  const auto& main_menu = snapshot();
  key(k::CtrlEsc);
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(parameters, "Parameter Setup"));
  EXPECT_TRUE(shows(times, "MODEM ON & OFF TIMES"));
  EXPECT_FALSE(shows(main_menu, "Parameter Setup"));
  EXPECT_TRUE(shows(main_menu, "Set Parameters"));
  EXPECT_EQ(station().modem_driver().closep_runs(), 1);
}

TEST_F(StationTest, QuitInParameterMenuGivesBackTheMainMenuUnchanged) {
  // The highlight is moved before the first snapshot, so the later comparison also proves that it
  // is still on Set Parameters and not back on the first item.
  key(k::Down);
  const auto& before = snapshot();
  keys({k::Enter, k::End, k::Enter});
  const auto& after = snapshot();
  // The main menu is offered again: Enter on its highlight opens the
  // parameter menu once more.
  key(k::Enter);
  const auto& again = snapshot();
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_TRUE(same_screen(before, after));
  EXPECT_TRUE(shows(again, "Parameter Setup"));
}

// Go to Ready State on a station without settings: the modem set-up's stop
// box, then the ready state, which a key ends, back in the Function Menu.
TEST_F(StationTest, TheReadyStateReturnsToItsMenu) {
  keys({k::Enter, 'g', k::Enter});  // Go to Ready State, in the Function Menu
  pause(pc::kSecond);
  const auto& stop_box = snapshot();
  key(k::Enter);
  // The pauses give the station time to enter the ready state, and after 'x' to leave it, before
  // the next snapshot is taken.
  pause(3 * pc::kSecond);
  const auto& ready = snapshot();
  key('x');
  pause(3 * pc::kSecond);
  const auto& function_menu = snapshot();
  key(k::CtrlEsc);
  const auto& main_menu = snapshot();
  key(k::CtrlEsc);
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(stop_box, "SETTINGS RECORD NOT FOUND"));
  EXPECT_TRUE(shows(ready, "File Transfer Status"));
  EXPECT_TRUE(shows(function_menu, "Function Menu"));
  EXPECT_FALSE(shows(function_menu, "File Transfer Status"));
  EXPECT_TRUE(shows(main_menu, "Standby for Function"));
  EXPECT_FALSE(shows(main_menu, "Parameter Setup"));
}

TEST_F(StationTest, HelpShowsTheSectionOfEachWindow) {
  write_file("HELPER.HLP",
             "[MENU]\nThe main menu explained\n[MENU01]\nThe parameter menu explained\n"
             "[TIMER]\nThe modem times explained\n");
  key(k::F1);
  const auto& main_help = snapshot();
  // Esc closes only the help page; the keys after it go to the window underneath.
  keys({k::Esc, k::Down, k::Enter, k::F1});
  const auto& parameter_help = snapshot();
  keys({k::Esc, 'm', k::Enter, k::F1});
  const auto& timer_help = snapshot();
  key(k::Esc);
  const auto& timer_again = snapshot();
  keys({k::CtrlEnter, k::Enter});  // the empty on time goes to Confirm
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(main_help, "The main menu explained"));
  EXPECT_TRUE(shows(parameter_help, "The parameter menu explained"));
  EXPECT_TRUE(shows(timer_help, "The modem times explained"));
  // All three help texts contain this word, so its absence shows that no help page is left on the
  // screen.
  EXPECT_FALSE(shows(timer_again, "explained"));
  EXPECT_TRUE(shows(timer_again, "MODEM ON & OFF TIMES"));
  EXPECT_EQ(station().modem_driver().closep_runs(), 1);
}

}  // namespace
}  // namespace app_test
