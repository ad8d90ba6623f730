#pragma once
// Packed decimal fields (two digits a byte, the last nibble the sign: D
// negative, anything else positive), as SET.SEND_SIZE: 5 digits in 3 bytes.
// An n-byte field holds 2n-1 digits; values are cut to the digits that fit.
//
//   SET.SEND_SIZE = 1024;
//   std::int64_t size = SET.SEND_SIZE;
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace runtime {

// Digits that are not 0-9 (a damaged field) read as 0.
inline std::int64_t packed_to_int(std::span<const std::byte> field) {
  std::int64_t value = 0;
  const std::size_t nibbles = field.size() * 2;
  for (std::size_t i = 0; i + 1 < nibbles; ++i) {
    const auto b = static_cast<unsigned>(field[i / 2]);
    const unsigned digit = (i % 2 == 0) ? (b >> 4) : (b & 0xFu);
    value = value * 10 + (digit <= 9 ? digit : 0);
  }
  const bool negative = !field.empty() && (static_cast<unsigned>(field.back()) & 0xFu) == 0xDu;
  return negative ? -value : value;
}

inline void int_to_packed(std::int64_t value, std::span<std::byte> field) {
  if (field.empty()) return;
  const bool negative = value < 0;
  auto magnitude = static_cast<std::uint64_t>(negative ? -(value + 1) : value) + (negative ? 1u : 0u);
  std::size_t nibble = field.size() * 2 - 1;  // the sign nibble
  auto put = [&](std::size_t i, unsigned v) {
    const auto old = static_cast<unsigned>(field[i / 2]);
    const unsigned b = (i % 2 == 0) ? ((old & 0x0Fu) | (v << 4)) : ((old & 0xF0u) | v);
    field[i / 2] = static_cast<std::byte>(b);
  };
  put(nibble, negative ? 0xDu : 0xCu);
  while (nibble-- > 0) {
    put(nibble, static_cast<unsigned>(magnitude % 10));
    magnitude /= 10;
  }
}

// Largest value an n-byte field holds: 2n-1 nines.
constexpr std::int64_t packed_max(std::size_t bytes) {
  std::int64_t m = 0;
  for (std::size_t i = 0; i + 1 < bytes * 2; ++i) m = m * 10 + 9;
  return m;
}

template <std::size_t Bytes>
struct PackedDecimal {
  std::array<std::byte, Bytes> bytes;

  operator std::int64_t() const { return packed_to_int(bytes); }  // NOLINT: reads like the field
  PackedDecimal& operator=(std::int64_t value) {
    int_to_packed(value, bytes);
    return *this;
  }
};

}  // namespace runtime
