// MODEM_TIME: the window, the four globals and the checks on completion.
#include <gtest/gtest.h>

#include <string>

#include "pc/calendar.h"
#include "station_fixture.h"

namespace app_test {
namespace {

namespace k = pc::key;

struct Times {
  std::int32_t on_day = 0, on_time = 0, off_day = 0, off_time = 0;
  bool operator==(const Times&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Times& t) {
  return os << "{" << t.on_day << ", " << t.on_time << ", " << t.off_day << ", " << t.off_time << "}";
}

// Functions, not constants: the case table below is built during static
// initialisation, and the calendar's own constants may not be set up then.
std::int32_t today() { return pc::day_number(kToday); }  // 05/05/2026
std::int32_t at(int hour, int minute, int second = 0) { return pc::time_of_day({hour, minute, second, 0}); }

// The keys of a case as text: printable characters as typed, \r Enter, \x1b
// Esc, \b Backspace, and these:
constexpr char kCtrlEnter = '\x01';
constexpr char kUp = '\x03';
const std::string kClear = "\x02\b\b\b\b\b\b\b\b\b\b";  // End, then a field's text rubbed out

pc::KeyCode key_of(char c) {
  switch (c) {
    case kCtrlEnter: return k::CtrlEnter;
    case '\x02': return k::End;
    case kUp: return k::Up;
    default: return static_cast<pc::KeyCode>(static_cast<unsigned char>(c));
  }
}

class ModemTimeTest : public StationTest {
 protected:
  // Runs MODEM_TIME alone with the globals preset; true when it returned.
  bool run_screen(const Times& preset = {}) {
    return run([preset](app::Station& s) {
      s.state().ON_DAY = preset.on_day;
      s.state().ON_TIME = preset.on_time;
      s.state().OFF_DAY = preset.off_day;
      s.state().OFF_TIME = preset.off_time;
      s.MODEM_TIME();
    });
  }
  void press(const std::string& text) {
    for (char c : text) key(key_of(c));
  }
  Times times() {
    const auto& s = station().state();
    return {s.ON_DAY, s.ON_TIME, s.OFF_DAY, s.OFF_TIME};
  }
};

TEST_F(ModemTimeTest, FirstCallShowsTodayInBothDaysAndNoTimes) {
  const auto& screen = snapshot();
  press("\r\r\r");  // on time blank: all cleared, Confirm
  ASSERT_TRUE(run_screen());
  // 12 rows by 41 columns, centred: the corner at row 7, column 20.
  const int body = colour(runtime::kLightGrey, runtime::kRed);
  expect_shows(screen, {
                           {7, 20, "\xC9" + std::string(39, '\xCD') + "\xBB", body},
                           {8, 31, "MODEM ON & OFF TIMES", body},
                           {9, 20, "\xCC" + std::string(39, '\xCD') + "\xB9", body},
                           {10, 33, "On day :05/05/2026", body},
                           {11, 33, "On time:        ", body},
                           {13, 32, "Off day :05/05/2026", body},
                           {14, 32, "Off time:        ", body},
                           {16, 37, "Confirm", colour(runtime::kYellow, runtime::kRed, true)},
                           {17, 21, "F1:Help", body},
                           {18, 20, "\xC8" + std::string(39, '\xCD') + "\xBC", body},
                       });
  EXPECT_EQ(times(), Times{});
}

TEST_F(ModemTimeTest, EscInTheFirstFieldDoesNotLeave) {
  press("\x1b\x1b");
  const auto& screen = snapshot();
  press("\r08:00:00\r\r09:00:00\r\r");
  ASSERT_TRUE(run_screen());
  EXPECT_TRUE(shows(screen, "MODEM ON & OFF TIMES"));
  EXPECT_EQ(times(), (Times{today(), at(8, 0), today(), at(9, 0)}));
}

struct Case {
  const char* name;
  Times preset;
  std::string keys;
  Times expected;
  std::size_t beeps;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ModemTimeCases : public ModemTimeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ModemTimeCases, EndsWithTheseTimes) {
  press(GetParam().keys);
  ASSERT_TRUE(run_screen(GetParam().preset)) << "the screen did not end";
  EXPECT_EQ(times(), GetParam().expected);
  EXPECT_EQ(beeps(), GetParam().beeps);
}

Times set() { return {today(), at(8, 0), today(), at(9, 0)}; }

INSTANTIATE_TEST_SUITE_P(
    Checks, ModemTimeCases,
    ::testing::Values(
        // An on time of 0 blanks all four and goes straight to Confirm.
        Case{"OnTimeZeroClearsAllAndJumpsToConfirm", set(), "\r" + kClear + "\r\r", Times{}, 0},
        Case{"OffDayBeforeOnDayBeeps", {}, "\r08:00:00\r05/04/2026\r05/06/2026\r07:00:00\r\r",
             Times{today(), at(8, 0), today() + 1, at(7, 0)}, 1},
        Case{"OffTimeBeforeOnTimeOnTheSameDayBeeps", {}, "\r08:00:00\r\r07:59:59\r08:00:01\r\r",
             Times{today(), at(8, 0), today(), at(8, 0, 1)}, 1},
        Case{"EqualOnAndOffAreAccepted", {}, "\r08:00:00\r\r08:00:00\r\r", Times{today(), at(8, 0), today(), at(8, 0)}, 0},
        // A blank on day: the off day is blanked and skipped, and the daily
        // period cannot wrap past midnight.
        Case{"DailyPeriodCannotWrapPastMidnight", {}, kClear + "\r18:00:00\r06:00:00\r20:00:00\r\r",
             Times{0, at(18, 0), 0, at(20, 0)}, 1},
        Case{"EqualTimesOfADailyPeriodAreAccepted", {}, kClear + "\r18:00:00\r18:00:00\r\r",
             Times{0, at(18, 0), 0, at(18, 0)}, 0},
        Case{"ConfirmWithEscGoesBackToTheOffTime", {}, "\r08:00:00\r\r09:00:00\r\x1b" "10:00:00\r\r",
             Times{today(), at(8, 0), today(), at(10, 0)}, 0},
        Case{"ConfirmWithUpGoesBackToTheOffTime", set(), "\r\r\r\r" + std::string(1, kUp) + "09:30:00\r\r",
             Times{today(), at(8, 0), today(), at(9, 30)}, 0},
        Case{"TimesAndDatesOutOfRangeAreRefused", {},
             "13/45/2026\r" + kClear + "05/05/2026\r25:00:00\r" + kClear + "08:00:00\r\r09:00:00\r\r",
             Times{today(), at(8, 0), today(), at(9, 0)}, 2},
        Case{"CtrlEnterChecksEveryFieldAndConfirms", set(), std::string(1, kCtrlEnter), set(), 0},
        Case{"CtrlEnterStopsAtAFailedCheck", Times{today(), at(9, 0), today(), at(8, 0)},
             std::string(1, kCtrlEnter) + "10:00:00\r\r", Times{today(), at(9, 0), today(), at(10, 0)}, 1},
        Case{"CtrlEnterWithADailyPeriodConfirms", Times{today(), at(18, 0), today(), at(20, 0)},
             kClear + std::string(1, kCtrlEnter), Times{0, at(18, 0), 0, at(20, 0)}, 0},
        Case{"CtrlEnterWithNoOnTimeWaitsAtConfirm", {}, std::string(1, kCtrlEnter) + "\r", Times{}, 0},
        // After a daily period the screen offers today again: confirming at
        // once makes the period one for today only.
        Case{"DailyPeriodReopenedBecomesToday", Times{0, at(18, 0), 0, at(20, 0)}, std::string(1, kCtrlEnter),
             Times{today(), at(18, 0), today(), at(20, 0)}, 0}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace app_test
