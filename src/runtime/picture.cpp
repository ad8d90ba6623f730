/*
 * Turns values into text of a fixed width and typed text back into values. format() builds the
 * text by picture type and passes most of it through fit(), which makes the width exact. parse()
 * trims the text and hands it to one parser per kind; those for dates and times cut it into parts,
 * check each with digits() and leave the arithmetic to the calendar functions. No state is kept,
 * and text of the wrong form comes back as an empty optional.
 */
#include "runtime/picture.h"

#include <charconv>
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "pc/calendar.h"

namespace runtime {
namespace {

// In 3 columns "ABCDE" becomes "ABC" and "AB" becomes "AB ". A negative width counts as 0, because
// the cast would otherwise make it huge.
std::string fit(std::string_view text, int width) {
  std::string s(text.substr(0, static_cast<std::size_t>(std::max(width, 0))));
  s.resize(static_cast<std::size_t>(std::max(width, 0)), ' ');
  return s;
}

std::string stars(int width) { return std::string(static_cast<std::size_t>(std::max(width, 0)), '*'); }

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Unsigned decimal digits only, `min_digits` to `max_digits` of them.
std::optional<int> digits(std::string_view s, std::size_t min_digits, std::size_t max_digits) {
  // The length is checked before any arithmetic; the callers here ask for at most 4 digits, so the
  // int cannot overflow.
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Empty parts are kept: "1//2026" gives "1", "" and "2026", and the empty one then fails in
// digits(). There is always at least one part.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Operators often type dates and times without their separators
// ("12312026", "0800", "080000"); those forms are taken too.
std::vector<std::string_view> split_digits(std::string_view s, std::initializer_list<std::size_t> widths) {
  std::vector<std::string_view> parts;
  for (std::size_t w : widths) {
    parts.push_back(s.substr(0, w));
    // remove_prefix() beyond the end is undefined, so the step is limited to what is left.
    s.remove_prefix(std::min(w, s.size()));
  }
  return parts;
}

std::optional<std::int64_t> parse_date(std::string_view s) {
  // Only exactly 8 characters without a slash are cut by position: "12312026" gives 12, 31 and
  // 2026. A shorter "1312026" stays one part and is refused below.
  const auto parts = s.find('/') == std::string_view::npos && s.size() == 8 ? split_digits(s, {2, 2, 4})
                                                                            : split(s, '/');
  if (parts.size() != 3) return std::nullopt;
  const auto month = digits(parts[0], 1, 2);
  const auto day = digits(parts[1], 1, 2);
  const auto year = digits(parts[2], 4, 4);
  if (!month || !day || !year) return std::nullopt;
  const pc::CivilDate date{*year, *month, *day};
  if (!pc::is_valid_date(date)) return std::nullopt;
  // In 1800 only 28 to 31 December pass; 27 December 1800 is refused.
  if (*year < 1800 || (*year == 1800 && (*month < 12 || *day < 28))) return std::nullopt;
  return pc::day_number(date);
}

std::optional<std::int64_t> parse_time(std::string_view s) {
  const bool bare = s.find(':') == std::string_view::npos;
  const auto parts = bare && s.size() == 4   ? split_digits(s, {2, 2})
                     : bare && s.size() == 6 ? split_digits(s, {2, 2, 2})
                                             : split(s, ':');
  // "800" has neither a colon nor 4 or 6 characters, so it is still one part here and is refused.
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  // The hour may have one digit but minutes and seconds need two: "8:05" is taken, "8:5" is not.
  // Seconds left out count as 0.
  const auto hour = digits(parts[0], 1, 2);
  const auto minute = digits(parts[1], 2, 2);
  const auto second = parts.size() == 3 ? digits(parts[2], 2, 2) : std::optional<int>(0);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return pc::time_of_day(pc::CivilTime{*hour, *minute, *second, 0});
}

std::optional<std::int64_t> parse_number(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  // At most 18 digits, the sign not counted, stay below 10^18 and so fit in 64 bits without an
  // overflow check in the loop. A lone "-" is empty by now and is refused.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::string format(std::int64_t value, Picture picture) {
  const int w = picture.width;
  char buffer[32];
  switch (picture.type) {
    case Picture::Type::String:
      return fit(std::to_string(value), w);
    case Picture::Type::Number: {
      const std::string digits_text = std::to_string(value);
      // The sign takes a column too: -12 in 2 columns gives "**", while 42 in 5 gives three blanks
      // and "42". Passing this test also keeps the subtraction below from wrapping round.
      if (static_cast<int>(digits_text.size()) > w) return stars(w);
      return std::string(static_cast<std::size_t>(w) - digits_text.size(), ' ') + digits_text;
    }
    case Picture::Type::Date: {
      if (value == 0) return fit("", w);
      // The range is tested before the cast to 32 bits, which would otherwise cut a large value to
      // an unrelated day.
      if (value < 0 || value > 3'000'000) return stars(w);
      const pc::CivilDate d = pc::civil_date(static_cast<std::int32_t>(value));
      std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", d.month, d.day, d.year);
      return fit(buffer, w);
    }
    case Picture::Type::Time:
    case Picture::Type::TimeSeconds: {
      if (value == 0) return fit("", w);
      if (value < 0 || value > pc::kHundredthsPerDay) return stars(w);
      const pc::CivilTime t = pc::civil_time(static_cast<std::int32_t>(value));
      if (picture.type == Picture::Type::Time) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", t.hour, t.minute);
      } else {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour, t.minute, t.second);
      }
      return fit(buffer, w);
    }
  }
  return fit("", w);
}

std::string format(std::string_view text, Picture picture) { return fit(text, picture.width); }

std::optional<std::int64_t> parse(std::string_view text, Picture picture) {
  text = trimmed(text);
  // Blank text is 0 for every picture, which matches format() showing a date or time of 0 as
  // blanks.
  if (text.empty()) return 0;
  switch (picture.type) {
    case Picture::Type::Date: return parse_date(text);
    case Picture::Type::Time:
    case Picture::Type::TimeSeconds: return parse_time(text);
    case Picture::Type::Number:
    case Picture::Type::String: return parse_number(text);
  }
  return std::nullopt;
}

// Judges one character without its position, so parse() must still check the whole: "1-2" passes
// here character by character for a number, but parse() refuses it.
bool allows(Picture picture, char c) {
  // Where char is signed, characters from 0x80 up are negative and would fail the comparison with
  // 0x20.
  const auto u = static_cast<unsigned char>(c);
  const bool digit = c >= '0' && c <= '9';
  switch (picture.type) {
    case Picture::Type::String: return u >= 0x20;
    case Picture::Type::Number: return digit || c == '-';
    case Picture::Type::Date: return digit || c == '/';
    case Picture::Type::Time:
    case Picture::Type::TimeSeconds: return digit || c == ':';
  }
  return false;
}

// "ABC" in 8 columns gets (8 - 3) / 2 = 2 blanks on the left, and resize() adds the other 3 on the
// right.
std::string centre(std::string_view text, int width) {
  if (width <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  if (text.size() >= w) return std::string(text.substr(0, w));
  std::string s((w - text.size()) / 2, ' ');
  s += text;
  s.resize(w, ' ');
  return s;
}

}  // namespace runtime
