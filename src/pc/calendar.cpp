/*
 * Converts between calendar dates, day numbers, times of day and machine time by integer
 * arithmetic alone. Dates pass through a count of days from 1 March of year 0, which kEpoch shifts
 * to the station's day 0. machine_time joins both halves into one Time; the last two functions
 * split it by division and remainder. No conversion validates its input.
 */
#include "pc/calendar.h"

namespace pc {

namespace {
// Days from 1 March of year 0 to the given date, proleptic Gregorian.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count with the year before, so a leap day ends its year and shifts no
  // later month.
  y -= m <= 2;
  // Division truncates toward zero; the -399 makes it round down, keeping yoe within 0..399 for
  // negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // 28 December: month index 9, (153 * 9 + 2) / 5 = 275, plus 27 gives 302.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe);
}

CivilDate civil_from_days(std::int64_t z) {
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days first, so that 29 February closing a leap year does not spill into the
  // next.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Day number 0 is 28 December 1800.
constexpr std::int64_t kEpoch = days_from_civil(1800, 12, 28);
}  // namespace

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_valid_date(const CivilDate& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

std::int32_t day_number(const CivilDate& d) {
  return static_cast<std::int32_t>(days_from_civil(d.year, static_cast<unsigned>(d.month),
                                                   static_cast<unsigned>(d.day)) -
                                   kEpoch);
}

CivilDate civil_date(std::int32_t day) { return civil_from_days(kEpoch + day); }

std::int32_t time_of_day(const CivilTime& t) {
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredth + 1;
}

CivilTime civil_time(std::int32_t tod) {
  // 0 and below read as midnight, just as 1 does.
  std::int32_t h = tod > 0 ? tod - 1 : 0;
  CivilTime t;
  t.hundredth = h % 100;
  h /= 100;
  t.second = h % 60;
  h /= 60;
  t.minute = h % 60;
  t.hour = h / 60;
  return t;
}

Time machine_time(const CivilDate& d, const CivilTime& t) {
  // Dropping the plus 1 puts midnight exactly on the day boundary.
  return static_cast<Time>(day_number(d)) * kDay + static_cast<Time>(time_of_day(t) - 1) * kHundredth;
}

std::int32_t day_number_at(Time t) { return static_cast<std::int32_t>(t / kDay); }

std::int32_t time_of_day_at(Time t) {
  return static_cast<std::int32_t>((t % kDay) / kHundredth) + 1;
}

}  // namespace pc
