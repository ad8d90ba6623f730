/*
 * Reads and writes a field's variable through one untyped pointer, with the kind, size and
 * signedness stored beside it deciding how the bytes are taken. Text goes through as characters,
 * blank-padded on assignment, while numbers travel as int64 whatever their stored form. Native and
 * little-endian integers share the two byte helpers, and packed decimals have their own
 * conversions. Assigning a number first checks it against the range that min and max derive from
 * the same kind and size.
 */
#include "runtime/binding.h"

#include <bit>
#include <cstring>
#include <limits>

namespace runtime {
namespace {

std::int64_t read_le(const std::byte* p, std::size_t size, bool is_signed) {
  std::uint64_t u = 0;
  for (std::size_t i = size; i-- > 0;) u = (u << 8) | static_cast<std::uint64_t>(p[i]);
  // Extends the sign of a narrow value: two bytes FE FF give u = FFFEh, bit 15 is set, so the
  // upper 48 bits are filled and the result is -2. Eight bytes need no filling, and a shift by 64
  // would be undefined.
  if (is_signed && size < 8 && (u >> (size * 8 - 1)) != 0) u |= ~std::uint64_t{0} << (size * 8);
  return static_cast<std::int64_t>(u);
}

void write_le(std::byte* p, std::size_t size, std::int64_t value) {
  auto u = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < size; ++i) {
    p[i] = static_cast<std::byte>(u & 0xFFu);
    u >>= 8;
  }
}

}  // namespace

std::string_view Binding::text() const {
  if (kind_ != Kind::Text) return {};
  return {static_cast<const char*>(data_), size_};
}

// Const because only the variable referred to changes, not the binding.
void Binding::set_text(std::string_view value) const {
  if (kind_ != Kind::Text) return;
  assign_padded(std::span<char>(static_cast<char*>(data_), size_), value);
}

std::int64_t Binding::number() const {
  switch (kind_) {
    case Kind::Native: {
      // Native integers are read through their bytes; the host is little-endian
      // like the records (static_assert in the build of the records' layout).
      if constexpr (std::endian::native == std::endian::little) {
        return read_le(static_cast<const std::byte*>(data_), size_, signed_);
      } else {
        // Turned round into little-endian order so that read_le serves here too; eight bytes hold
        // the widest integer it can return.
        std::byte bytes[8];
        for (std::size_t i = 0; i < size_; ++i) bytes[i] = static_cast<const std::byte*>(data_)[size_ - 1 - i];
        return read_le(bytes, size_, signed_);
      }
    }
    case Kind::LittleEndian: return read_le(static_cast<const std::byte*>(data_), size_, signed_);
    case Kind::Packed: return packed_to_int(std::span<const std::byte>(static_cast<const std::byte*>(data_), size_));
    case Kind::None:
    case Kind::Text: return 0;
  }
  return 0;
}

bool Binding::set_number(std::int64_t value) const {
  // The range check must come before the store, since write_le keeps only the low bytes: 300 in an
  // unsigned byte would become 44 instead of being refused.
  if (!is_number() || value < min() || value > max()) return false;
  auto* p = static_cast<std::byte*>(data_);
  switch (kind_) {
    case Kind::Native:
      if constexpr (std::endian::native == std::endian::little) {
        write_le(p, size_, value);
      } else {
        std::byte bytes[8];
        write_le(bytes, size_, value);
        for (std::size_t i = 0; i < size_; ++i) p[i] = bytes[size_ - 1 - i];
      }
      return true;
    case Kind::LittleEndian: write_le(p, size_, value); return true;
    case Kind::Packed: int_to_packed(value, std::span<std::byte>(p, size_)); return true;
    case Kind::None:
    case Kind::Text: return false;
  }
  return false;
}

std::int64_t Binding::min() const {
  if (kind_ == Kind::Packed) return -packed_max(size_);
  if (!is_number() || !signed_) return 0;
  if (size_ >= 8) return std::numeric_limits<std::int64_t>::min();
  return -(std::int64_t{1} << (size_ * 8 - 1));
}

std::int64_t Binding::max() const {
  if (kind_ == Kind::Packed) return packed_max(size_);
  if (!is_number()) return 0;
  if (size_ >= 8) return std::numeric_limits<std::int64_t>::max();  // a uint64 is held to int64's range
  // One byte gives 127 signed and 255 unsigned; the eight-byte case has returned above, so the
  // shift stays below 64.
  return signed_ ? (std::int64_t{1} << (size_ * 8 - 1)) - 1 : (std::int64_t{1} << (size_ * 8)) - 1;
}

}  // namespace runtime
