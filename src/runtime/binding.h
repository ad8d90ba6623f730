#pragma once
// The variable behind a field: a fixed-length, blank-padded character field
// (FixedString<N>, a char array, std::array<char, N>, a single char) or an
// integer (a native integer of any width, LittleEndian<T> and PackedDecimal<N>
// of the records: numbers, day numbers, times of day). A Binding only refers
// to the storage, which must outlive the window whose field is bound to it.
// An empty Binding is a field without a variable (start fields,
// confirmations).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <string_view>
#include <type_traits>

#include "runtime/fixed_string.h"
#include "runtime/little_endian.h"
#include "runtime/packed_decimal.h"

namespace runtime {

class Binding {
 public:
  Binding() = default;

  template <std::size_t N>
  Binding(FixedString<N>& text) : kind_(Kind::Text), data_(text.chars.data()), size_(N) {}  // NOLINT: implicit

  // Any other contiguous range of (non-const) char: char[N], std::array<char, N>.
  template <class R>
    requires std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
             std::same_as<std::ranges::range_value_t<R>, char> &&
             (!std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>)
  Binding(R& text) : kind_(Kind::Text), data_(std::ranges::data(text)), size_(std::ranges::size(text)) {}  // NOLINT: implicit

  // A single character is a text field of length 1.
  Binding(char& c) : kind_(Kind::Text), data_(&c), size_(1) {}  // NOLINT: implicit

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Binding(T& number) : kind_(Kind::Native), signed_(std::is_signed_v<T>), data_(&number), size_(sizeof(T)) {}  // NOLINT: implicit

  template <class T>
  Binding(LittleEndian<T>& number)  // NOLINT: implicit
      : kind_(Kind::LittleEndian), signed_(std::is_signed_v<T>), data_(number.bytes.data()), size_(sizeof(T)) {}

  template <std::size_t Bytes>
  Binding(PackedDecimal<Bytes>& number)  // NOLINT: implicit
      : kind_(Kind::Packed), signed_(true), data_(number.bytes.data()), size_(Bytes) {}

  bool empty() const { return kind_ == Kind::None; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_number() const { return kind_ != Kind::None && kind_ != Kind::Text; }
  // Characters of a text variable (0 for a number).
  std::size_t text_size() const { return kind_ == Kind::Text ? size_ : 0; }

  // Text variables: all the characters (trailing blanks included), and
  // assignment cut or blank-padded to the length (nothing on a number).
  std::string_view text() const;
  void set_text(std::string_view value) const;
  // Number variables: the value, and assignment (false, and nothing stored,
  // when the value does not fit; on a text variable: 0 / false).
  std::int64_t number() const;
  bool set_number(std::int64_t value) const;
  // The range a number variable holds.
  std::int64_t min() const;
  std::int64_t max() const;

  // The same storage.
  bool operator==(const Binding& other) const { return kind_ == other.kind_ && data_ == other.data_; }

 private:
  enum class Kind : std::uint8_t { None, Text, Native, LittleEndian, Packed };

  Kind kind_ = Kind::None;
  bool signed_ = false;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace runtime
