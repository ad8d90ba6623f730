/*
 * Pins the calendar conversions to fixed values and to each other. Dates become day numbers
 * counted from 28 December 1800 as day 0, and times of day become hundredths of a second counted
 * from 1. Machine time joins both in one value, from which the day, the time of day and the timer
 * tick are read back.
 */
#include "pc/calendar.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

struct DateCase {
  CivilDate date;
  std::int32_t day;
};

TEST(Calendar, DayNumbersOfKnownDates) {
  const DateCase cases[] = {
      {{1800, 12, 28}, 0},     {{1801, 1, 1}, 4},        {{1901, 1, 1}, 36528},
      {{1900, 2, 28}, 36221},  {{1900, 3, 1}, 36222},    // 1900 is not a leap year
      {{2000, 2, 29}, 72746},  {{2000, 3, 1}, 72747},    // 2000 is
      {{2024, 2, 29}, 81512},  {{2035, 12, 31}, 85835},  {{2036, 1, 1}, 85836},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_number(c.date), c.day) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    EXPECT_EQ(civil_date(c.day), c.date) << c.day;
  }
}

TEST(Calendar, RoundTripsEveryDayOfTheRange) {
  // ASSERT stops at the first bad day, so one error does not print thousands of failures.
  for (std::int32_t d = 0; d <= 90000; ++d) ASSERT_EQ(day_number(civil_date(d)), d);
}

TEST(Calendar, ValidDates) {
  EXPECT_TRUE(is_valid_date({2024, 2, 29}));
  EXPECT_FALSE(is_valid_date({2023, 2, 29}));
  EXPECT_FALSE(is_valid_date({1900, 2, 29}));
  EXPECT_FALSE(is_valid_date({2023, 13, 1}));
  EXPECT_FALSE(is_valid_date({2023, 4, 31}));
  EXPECT_FALSE(is_valid_date({2023, 0, 1}));
}

// Midnight is 1, not 0: 23:59:00.00 is 86340 s * 100 + 1 = 8634001, and the day's last hundredth
// is 8640000.
TEST(Calendar, TimesOfDay) {
  EXPECT_EQ(time_of_day({0, 0, 0, 0}), 1);
  EXPECT_EQ(time_of_day({23, 59, 0, 0}), 8634001);
  EXPECT_EQ(time_of_day({23, 59, 59, 99}), 8640000);
  EXPECT_EQ(civil_time(1), (CivilTime{0, 0, 0, 0}));
  EXPECT_EQ(civil_time(8640000), (CivilTime{23, 59, 59, 99}));
  EXPECT_EQ(civil_time(time_of_day({8, 30, 15, 42})), (CivilTime{8, 30, 15, 42}));
}

TEST(Calendar, MachineTime) {
  const Time t = machine_time({1901, 1, 1}, {12, 0, 0, 0});
  EXPECT_EQ(day_number_at(t), 36528);
  EXPECT_EQ(time_of_day_at(t), 12 * 3600 * 100 + 1);
  EXPECT_EQ(time_of_day_at(t + kDay / 2 - 1), 8640000);
  EXPECT_EQ(day_number_at(t + kDay / 2), 36529);
}

TEST(Ticks, DayHas1573040TicksAndRollsOver) {
  EXPECT_EQ(ticks_of_day(0), 0);
  EXPECT_EQ(ticks_of_day(kDay - 1), kTicksPerDay - 1);
  // 1573040 ticks / 86400 s is about 18.2065 a second, so 10 s gives 182.06, rounded down to 182.
  EXPECT_EQ(ticks_of_day(kSecond * 10), 182);
  for (std::int64_t n : {0LL, 1LL, 17LL, 18LL, 1000LL, 1573039LL}) {
    EXPECT_EQ(ticks_of_day(tick_start(n)), n);
    // Tick 0 has no earlier tick in its day to step back into.
    if (n > 0) {
      EXPECT_EQ(ticks_of_day(tick_start(n) - 1), n - 1);
    }
  }
}

}  // namespace
}  // namespace pc
