#pragma once
// Blank-padded fixed-length character fields of records, e.g. LIS.FILE_NAME
// (80 characters). A FixedString<N> is exactly N chars with alignment 1, so a
// record struct made of them has the byte layout of the record on file.
//
//   LIS.FILE_NAME = "C:\\OUT\\REPORT.TXT";    // assigned, padded with blanks
//   std::string_view name = LIS.FILE_NAME.clip();   // without trailing blanks
//   if (DES.DESTINATION == "BRANCH7") ...           // trailing blanks ignored
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace runtime {

// The text of a blank-padded field without its trailing blanks.
inline std::string_view clip(std::span<const char> field) {
  std::size_t n = field.size();
  while (n > 0 && field[n - 1] == ' ') --n;
  return {field.data(), n};
}

// Stores value cut to the field's length and padded with blanks.
inline void assign_padded(std::span<char> field, std::string_view value) {
  const std::size_t n = std::min(field.size(), value.size());
  std::copy_n(value.data(), n, field.data());
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), ' ');
}

// Equal when the texts are equal once trailing blanks are dropped from both.
inline bool equal_ignoring_trailing_blanks(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  return a == b;
}

template <std::size_t N>
struct FixedString {
  std::array<char, N> chars;

  FixedString& operator=(std::string_view value) {
    assign_padded(chars, value);
    return *this;
  }
  std::string_view clip() const { return runtime::clip(chars); }
  std::string_view view() const { return {chars.data(), N}; }  // all N characters
  void blank() { chars.fill(' '); }
  static constexpr std::size_t size() { return N; }

  friend bool operator==(const FixedString& a, std::string_view b) {
    return equal_ignoring_trailing_blanks(a.view(), b);
  }
  friend bool operator==(const FixedString& a, const FixedString& b) { return a.view() == b.view(); }
};

}  // namespace runtime
