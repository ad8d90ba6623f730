#pragma once
// Integers of records as they lie on file: little-endian, any alignment.
// LittleEndian<std::int32_t> has size 4 and alignment 1, so a record struct
// keeps its byte layout without packing pragmas (LIS.TIME sits at offset 4
// after LIS.DATE, LIS.DEST at 8, and the whole LIST record is 90 bytes).
//
//   LIS.DATE = today;            // stored little-endian
//   std::int32_t day = LIS.DATE; // read back
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace runtime {

template <class T>
  requires std::is_integral_v<T>
struct LittleEndian {
  std::array<std::byte, sizeof(T)> bytes;

  operator T() const {  // NOLINT: implicit on purpose, it reads like the field
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) u = static_cast<U>((u << 8) | static_cast<U>(bytes[i]));
    return static_cast<T>(u);
  }
  LittleEndian& operator=(T value) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<std::byte>(u & 0xFFu);
      u = static_cast<U>(u >> 8);
    }
    return *this;
  }
};

using Int16 = LittleEndian<std::int16_t>;
using UInt16 = LittleEndian<std::uint16_t>;
using Int32 = LittleEndian<std::int32_t>;
using UInt32 = LittleEndian<std::uint32_t>;

}  // namespace runtime
