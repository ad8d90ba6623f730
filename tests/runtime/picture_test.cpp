/*
 * Pins the conversions between a stored number and the fixed-width text of a screen field. format
 * goes from value to text and parse goes back, giving no value for text its picture refuses;
 * allows judges one character and centre pads or cuts a string. Expected values come from
 * pc::day_number and pc::time_of_day or stand as literals, which tie down the calendar's numbering
 * too.
 */
#include "runtime/picture.h"

#include <gtest/gtest.h>

#include "pc/calendar.h"

namespace runtime {
namespace {

TEST(Picture, Formats) {
  const std::int32_t day = pc::day_number({2026, 5, 4});
  const std::int32_t t = pc::time_of_day({8, 5, 9, 0});
  EXPECT_EQ(format(day, Picture::date()), "05/04/2026");
  EXPECT_EQ(format(0, Picture::date()), "          ");
  EXPECT_EQ(format(t, Picture::time()), "08:05");
  EXPECT_EQ(format(t, Picture::time_seconds()), "08:05:09");
  EXPECT_EQ(format(0, Picture::time()), "     ");
  // A time counts hundredths of a second from midnight, plus one: 1 is 00:00:00, which leaves 0 to
  // mean no time and show as blanks.
  EXPECT_EQ(format(1, Picture::time_seconds()), "00:00:00");
  EXPECT_EQ(format(42, Picture::number(4)), "  42");
  EXPECT_EQ(format(0, Picture::number(2)), " 0");
  // A number too wide for its field shows as asterisks rather than wrong digits; a string is
  // simply cut.
  EXPECT_EQ(format(12345, Picture::number(4)), "****");
  EXPECT_EQ(format("ABCDEF", Picture::string(4)), "ABCD");
  EXPECT_EQ(format("AB", Picture::string(4)), "AB  ");
}

TEST(Picture, ParsesTypedText) {
  struct Case {
    std::string_view text;
    Picture picture;
    std::optional<std::int64_t> value;
  };
  // Day 0 is 12/28/1800, the value blank text gives too, and 01/01/1901 is 36528 days later. 23:59
  // is 86340 seconds, so 8634000 + 1. Without separators the digit count must be exact: 080 and
  // 1231203 are one digit short.
  const Case cases[] = {
      {"", Picture::date(), 0},
      {"   ", Picture::time(), 0},
      {"01/01/1901", Picture::date(), 36528},
      {"1/1/1901", Picture::date(), 36528},
      {"12/31/2035", Picture::date(), 85835},
      {"12/28/1800", Picture::date(), 0},
      {"12/27/1800", Picture::date(), std::nullopt},
      {"02/30/2026", Picture::date(), std::nullopt},
      {"13/01/2026", Picture::date(), std::nullopt},
      {"12/31/26", Picture::date(), std::nullopt},
      {"12-31-2026", Picture::date(), std::nullopt},
      {"00:00", Picture::time(), 1},
      {"23:59", Picture::time(), 8634001},
      {"8:05:09", Picture::time_seconds(), pc::time_of_day({8, 5, 9, 0})},
      {"08:05", Picture::time_seconds(), pc::time_of_day({8, 5, 0, 0})},
      {"24:00", Picture::time(), std::nullopt},
      {"12:60", Picture::time(), std::nullopt},
      {"12", Picture::time(), std::nullopt},
      {"0800", Picture::time_seconds(), pc::time_of_day({8, 0, 0, 0})},
      {"235959", Picture::time_seconds(), pc::time_of_day({23, 59, 59, 0})},
      {"2400", Picture::time(), std::nullopt},
      {"080", Picture::time(), std::nullopt},
      {"12312035", Picture::date(), 85835},
      {"1231203", Picture::date(), std::nullopt},
      {"13012026", Picture::date(), std::nullopt},
      {"2000", Picture::number(4), 2000},
      {"-5", Picture::number(4), -5},
      {"1-2", Picture::number(4), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text, c.picture), c.value) << c.text;
}

TEST(Picture, AllowsOnlyItsCharacters) {
  EXPECT_TRUE(allows(Picture::date(), '/'));
  EXPECT_FALSE(allows(Picture::date(), ':'));
  EXPECT_FALSE(allows(Picture::date(), 'a'));
  EXPECT_TRUE(allows(Picture::time(), ':'));
  EXPECT_FALSE(allows(Picture::number(3), '.'));
  EXPECT_TRUE(allows(Picture::string(3), 'x'));
}

TEST(Picture, Centre) {
  // Five spare columns split into two before and three after: the odd one goes to the right.
  EXPECT_EQ(centre("abc", 8), "  abc   ");
  EXPECT_EQ(centre("abcdef", 4), "abcd");
  EXPECT_EQ(centre("", 3), "   ");
}

}  // namespace
}  // namespace runtime
