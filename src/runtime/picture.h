#pragma once
// How a value is shown on the screen and read back from what the operator
// typed: strings in a number of columns, numbers right-aligned in a width,
// dates as mm/dd/yyyy (from a day number) and times as hh:mm or hh:mm:ss (from
// a time of day). A date or time of 0 shows blank, and a blank one reads as 0.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

struct Picture {
  enum class Type : std::uint8_t { String, Number, Date, Time, TimeSeconds };

  Type type = Type::String;
  int width = 0;  // columns on the screen

  static constexpr Picture string(int columns) { return {Type::String, columns}; }
  static constexpr Picture number(int columns) { return {Type::Number, columns}; }
  static constexpr Picture date() { return {Type::Date, 10}; }         // mm/dd/yyyy
  static constexpr Picture time() { return {Type::Time, 5}; }          // hh:mm
  static constexpr Picture time_seconds() { return {Type::TimeSeconds, 8}; }  // hh:mm:ss

  bool numeric() const { return type != Type::String; }
  bool operator==(const Picture&) const = default;
};

// The text of a value in exactly picture.width columns. A number too wide
// for its columns shows as asterisks; a string is cut or blank-padded.
std::string format(std::int64_t value, Picture picture);
std::string format(std::string_view text, Picture picture);

// The value of typed text (leading and trailing blanks ignored), or nothing
// when it is not of the picture's form: a number of digits with an optional
// leading '-'; a date m/d/yyyy that exists and is not before 28 December 1800;
// a time h:mm or h:mm:ss (either form for either time picture) from 00:00:00
// to 23:59:59. Blank text is 0.
std::optional<std::int64_t> parse(std::string_view text, Picture picture);

// Whether a typed character may go into a field of this picture at all.
bool allows(Picture picture, char c);

// `text` centred in `width` columns (cut to the width when longer; the odd
// blank goes to the right).
std::string centre(std::string_view text, int width);

}  // namespace runtime
