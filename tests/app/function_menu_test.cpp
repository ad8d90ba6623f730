// READY, the Function Menu: its layout, how it is left, and its items (the
// ready state itself is the protocol's; until it is built it returns at once).
#include <gtest/gtest.h>

#include <string>

#include "station_fixture.h"

namespace app_test {
namespace {

namespace k = pc::key;
using runtime::kBlack;
using runtime::kCyan;
using runtime::kLightGrey;

constexpr pc::Time kClosing = 6 * pc::kSecond;  // CLOSEP: two 2.1-second guards, the command, three tones

bool same_screen(const pc::VideoMemory& a, const pc::VideoMemory& b) {
  for (int r = 0; r < pc::kScreenRows; ++r)
    for (int c = 0; c < pc::kScreenColumns; ++c)
      if (!(a.at(r, c) == b.at(r, c))) return false;
  return true;
}

const std::string kH(78, '\xCD');  // a double line across the screen inside the border

TEST_F(StationTest, FunctionMenuIsTheWholeScreenBlackOnCyan) {
  key(k::Enter);  // Standby for Function
  const auto& menu = snapshot();
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  const int body = colour(kBlack, kCyan), highlight = colour(kCyan, kBlack);
  expect_shows(menu, {
                         {1, 1, "\xC9" + kH + "\xBB", body},
                         {2, 1, "\xBA", body},
                         {2, 35, "Function Menu", body},
                         {2, 80, "\xBA", body},
                         {3, 1, "\xCC" + kH + "\xB9", body},
                         {7, 33, "Go to Ready State", highlight},
                         {9, 34, "Close Comm Port", body},
                         {11, 33, "Initialize Modem", body},
                         {14, 39, "Quit", body},
                         {25, 1, "\xC8" + kH + "\xBC", body},
                     });
  EXPECT_EQ(attribute_of_span(menu, 20, 2, 78), body);
  EXPECT_EQ(text_at(menu, 20, 2, 78), std::string(78, ' '));
  EXPECT_FALSE(menu.cursor_visible());
}

TEST_F(StationTest, FunctionMenuHelpIsMenu01) {
  write_file("HELPER.HLP", "[MENU]\nThe main menu explained\n[MENU01]\nThe function menu explained\n");
  keys({k::Enter, k::F1});
  const auto& help = snapshot();
  keys({k::Esc, k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(help, "The function menu explained"));
}

// Esc leaves no choice (the two empty fields ahead of the menu take it and
// the menu is offered again); the highlight stays where it was.
TEST_F(StationTest, EscLeavesTheFunctionMenuUp) {
  keys({k::Enter, k::Down});
  const auto& menu = snapshot();
  keys({k::Esc});
  const auto& after_one = snapshot();
  keys({k::Esc, k::Esc});
  const auto& after_three = snapshot();
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_TRUE(same_screen(menu, after_one));
  EXPECT_TRUE(same_screen(menu, after_three));
  EXPECT_EQ(attribute_at(menu, 9, 34), colour(kCyan, kBlack));
}

// Quit and Ctrl-Esc go back to the main menu at once; nothing touches the
// modem on the way (CLOSEP runs only at the program's end).
struct Leaving {
  const char* name;
  std::vector<pc::KeyCode> keys;
};

void PrintTo(const Leaving& l, std::ostream* os) { *os << l.name; }

class FunctionMenuLeft : public StationTest, public ::testing::WithParamInterface<Leaving> {};

TEST_P(FunctionMenuLeft, BackToTheMainMenu) {
  int runs_before_end = -1;  // CLOSEP's runs before the program ends
  key(k::Enter);
  for (pc::KeyCode kc : GetParam().keys) key(kc);
  const auto& main_menu = snapshot();
  step([&](pc::Machine&) { runs_before_end = station().modem_driver().closep_runs(); });
  key(k::CtrlEsc);
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(main_menu, "Standby for Function"));
  EXPECT_FALSE(shows(main_menu, "Function Menu"));
  EXPECT_EQ(runs_before_end, 0);
  EXPECT_EQ(station().modem_driver().closep_runs(), 1);
  EXPECT_EQ(beeps(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, FunctionMenuLeft,
                         ::testing::Values(Leaving{"CtrlEsc", {k::CtrlEsc}}, Leaving{"Quit", {k::End, k::Enter}},
                                           Leaving{"QuitByLetter", {'q', k::Enter}},
                                           Leaving{"CtrlEnterOnQuit", {k::Up, k::CtrlEnter}}),
                         [](const ::testing::TestParamInfo<Leaving>& p) { return std::string(p.param.name); });

// The ready state (here on a station without settings: the modem set-up's
// stop box first) comes back to the Function Menu on a key, and Quit then
// leaves it; CLOSEP runs only at the program's end.
TEST_F(StationTest, ReadyStateThenQuit) {
  int runs_before_end = -1;
  keys({k::Enter, 'g', k::Enter});
  pause(pc::kSecond);
  key(k::Enter);  // the stop box
  pause(3 * pc::kSecond);
  key('x');
  pause(3 * pc::kSecond);
  keys({'q', k::Enter});
  const auto& main_menu = snapshot();
  step([&](pc::Machine&) { runs_before_end = station().modem_driver().closep_runs(); });
  key(k::CtrlEsc);
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(main_menu, "Standby for Function"));
  EXPECT_FALSE(shows(main_menu, "Function Menu"));
  EXPECT_EQ(runs_before_end, 0);
  EXPECT_EQ(station().modem_driver().closep_runs(), 1);
}

TEST_F(StationTest, CloseCommPortTwiceShowsTheClosingPageEachTimeAndComesBack) {
  int runs_before_end = -1;  // CLOSEP's runs before the program ends
  keys({k::Enter, 'c', k::Enter});
  pause(pc::kSecond);
  const auto& first = snapshot();
  pause(kClosing);
  const auto& between = snapshot();
  key(k::Enter);  // the highlight stayed on the item
  pause(pc::kSecond);
  const auto& second = snapshot();
  pause(kClosing);
  step([&](pc::Machine&) { runs_before_end = station().modem_driver().closep_runs(); });
  const auto& back = snapshot();
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(first, "C L O S I N G   C O M M   P O R T"));
  EXPECT_TRUE(shows(second, "C L O S I N G   C O M M   P O R T"));
  EXPECT_TRUE(shows(between, "Function Menu"));
  EXPECT_TRUE(shows(back, "Function Menu"));
  EXPECT_FALSE(shows(back, "C L O S I N G"));
  EXPECT_EQ(attribute_at(back, 9, 34), colour(kCyan, kBlack));
  EXPECT_EQ(runs_before_end, 2);
  EXPECT_EQ(station().modem_driver().closep_runs(), 3);  // and once at the end
}

// Ctrl-Enter chooses the highlighted item, as Enter does.
TEST_F(StationTest, CtrlEnterClosesThePortWhenItIsHighlighted) {
  int runs_before_end = -1;  // CLOSEP's runs before the program ends
  keys({k::Enter, k::Down, k::CtrlEnter});
  pause(kClosing);
  step([&](pc::Machine&) { runs_before_end = station().modem_driver().closep_runs(); });
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_EQ(runs_before_end, 1);
}

TEST_F(StationTest, InitializeModemWithoutSettingsShowsTheStopBoxThenTheMenu) {
  keys({k::Enter, 'i', k::Enter});
  const auto& box = snapshot();
  key(k::Enter);  // continue
  const auto& menu = snapshot();
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(box, "SETTINGS RECORD NOT FOUND"));
  EXPECT_TRUE(shows(box, "Press Esc to quit program, Enter to continue"));
  EXPECT_FALSE(shows(menu, "SETTINGS RECORD NOT FOUND"));
  EXPECT_TRUE(shows(menu, "Function Menu"));
  EXPECT_EQ(attribute_at(menu, 11, 33), colour(kCyan, kBlack));
  EXPECT_EQ(station().state().COMM.port_entry(0).receive_armed, comm::Comm::kNotArmed);
}

// Esc in that stop box ends the program, and CLOSEP runs once.
TEST_F(StationTest, EscInTheSettingsStopBoxEndsTheProgram) {
  keys({k::Enter, 'i', k::Enter, k::Esc});
  ASSERT_TRUE(run());
  EXPECT_EQ(station().modem_driver().closep_runs(), 1);
}

}  // namespace
}  // namespace app_test
