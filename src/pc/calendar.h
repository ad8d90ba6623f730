#pragma once
// Day numbers and times of day as the station counts them, and their
// conversions to and from calendar dates. This is the one place that knows
// the calendar.
//
//   day number:  day 4 = 1 January 1801 (day 0 = 28 December 1800),
//                36528 = 1 January 1901, 85835 = 31 December 2035.
//   time of day: hundredths of a second since midnight plus 1
//                (00:00:00.00 is 1; 0 means "no time"; a day is 8,640,000).
#include <cstdint>

#include "pc/time.h"

namespace pc {

struct CivilDate {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  bool operator==(const CivilDate&) const = default;
};

struct CivilTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredth = 0;
  bool operator==(const CivilTime&) const = default;
};

constexpr std::int32_t kHundredthsPerDay = 8640000;

bool is_leap_year(int year);
int days_in_month(int year, int month);
bool is_valid_date(const CivilDate& d);

// Day number of a calendar date (proleptic Gregorian); the date must be valid
// and not before 28 December 1800.
std::int32_t day_number(const CivilDate& d);
CivilDate civil_date(std::int32_t day_number);

// Time of day (hundredths since midnight plus 1) and back.
std::int32_t time_of_day(const CivilTime& t);
CivilTime civil_time(std::int32_t time_of_day);

// Machine time at a calendar moment, and the day number and time of day of a
// machine time.
Time machine_time(const CivilDate& d, const CivilTime& t);
std::int32_t day_number_at(Time t);
std::int32_t time_of_day_at(Time t);

}  // namespace pc
