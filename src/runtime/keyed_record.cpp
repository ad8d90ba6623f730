/*
 * Turns a record's bytes into comparable key values and fills a record buffer with blank, lowest
 * or highest contents, driven by the field table. The constructor checks every field and key
 * first, so the helpers slice and shift by offset and length without checks of their own. The
 * codec copies the definition but not the arrays its spans refer to: the field and key tables must
 * outlive it.
 */
#include "runtime/keyed_record.h"

#include <algorithm>
#include <stdexcept>

#include "runtime/packed_decimal.h"

namespace runtime::keyed {
namespace {

std::size_t integer_length(FieldType type) {
  switch (type) {
    case FieldType::kInt8:
    case FieldType::kUInt8:
      return 1;
    case FieldType::kInt16:
    case FieldType::kUInt16:
      return 2;
    case FieldType::kInt32:
    case FieldType::kUInt32:
      return 4;
    default:
      return 0;
  }
}

bool is_signed(FieldType type) {
  return type == FieldType::kInt8 || type == FieldType::kInt16 || type == FieldType::kInt32;
}

// Bytes are gathered from the last down to the first, which makes the first the least significant:
// 34 12 in hexadecimal reads as 0x1234.
std::int64_t read_integer(const FieldDefinition& f, std::span<const std::byte> record) {
  auto bytes = record.subspan(f.offset, f.length);
  if (f.type == FieldType::kPacked) return packed_to_int(bytes);
  std::uint64_t u = 0;
  for (std::size_t i = f.length; i-- > 0;) u = (u << 8) | static_cast<std::uint64_t>(bytes[i]);
  // For a kInt16 holding FE FF, u is 0xFFFE with bit 15 set, so the upper 48 bits are filled and
  // the result is -2. Without this it would read as 65534 and sort after the positive values.
  if (is_signed(f.type) && f.length < 8 && (u >> (8 * f.length - 1)) != 0) {
    u |= ~std::uint64_t{0} << (8 * f.length);  // sign extension
  }
  return static_cast<std::int64_t>(u);
}

// The inverse of read_integer: -2 in a two-byte field becomes FE FF. Bytes of the value beyond the
// field's length are dropped without notice.
void write_integer(const FieldDefinition& f, std::int64_t value, std::span<std::byte> record) {
  auto bytes = record.subspan(f.offset, f.length);
  if (f.type == FieldType::kPacked) return int_to_packed(value, bytes);
  auto u = static_cast<std::uint64_t>(value);
  for (auto& b : bytes) {
    b = static_cast<std::byte>(u & 0xFFu);
    u >>= 8;
  }
}

std::int64_t lowest_value(const FieldDefinition& f) {
  if (f.type == FieldType::kPacked) return -packed_max(f.length);
  return is_signed(f.type) ? -(std::int64_t{1} << (8 * f.length - 1)) : 0;
}

// A kInt16 gives 32767 and a kUInt16 65535. The shift is done in 64 bits, so that the kUInt32
// limit, 4294967295, fits too.
std::int64_t highest_value(const FieldDefinition& f) {
  if (f.type == FieldType::kPacked) return packed_max(f.length);
  return is_signed(f.type) ? (std::int64_t{1} << (8 * f.length - 1)) - 1
                           : (std::int64_t{1} << (8 * f.length)) - 1;
}

}  // namespace

bool is_integer(FieldType type) { return type != FieldType::kChar; }

RecordCodec::RecordCodec(const FileDefinition& definition, std::size_t buffer_size) : definition_(definition) {
  if (buffer_size != definition_.record_size)
    throw std::invalid_argument("record buffer size differs from the definition");
  for (const auto& f : definition_.fields) {
    if (f.length == 0 || f.offset + f.length > definition_.record_size)
      throw std::invalid_argument("field outside the record: " + std::string(f.name));
    const std::size_t want = integer_length(f.type);
    // A want of 0 means a character or packed field, whose length is the definition's choice.
    if (want != 0 && f.length != want)
      throw std::invalid_argument("integer field of a wrong length: " + std::string(f.name));
    // Nine bytes hold 17 digits, which fit a 64-bit integer; ten would hold 19, and the largest of
    // those do not.
    if (f.type == FieldType::kPacked && f.length > 9)
      throw std::invalid_argument("packed field too long: " + std::string(f.name));
  }
  for (const auto& k : definition_.keys) {
    if (k.components.empty()) throw std::invalid_argument("key without components: " + std::string(k.name));
    Key key{{}, k.duplicates, k.ignore_case};
    for (const auto& name : k.components) {
      auto it = std::find_if(definition_.fields.begin(), definition_.fields.end(),
                             [&](const auto& f) { return f.name == name; });
      if (it == definition_.fields.end())
        throw std::invalid_argument("key component is no field: " + std::string(name));
      key.components.push_back(&*it);
    }
    keys_.push_back(std::move(key));
  }
}

// Under a key that ignores case, "Ab" followed by blanks or NULs becomes "AB", and a field of
// blanks alone becomes the empty string. Blanks in front or in the middle stay and count.
KeyValue RecordCodec::component_value(const FieldDefinition& f, bool ignore_case,
                                      std::span<const std::byte> record) const {
  if (is_integer(f.type)) return read_integer(f, record);
  std::string s(reinterpret_cast<const char*>(record.data() + f.offset), f.length);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  if (ignore_case) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

std::vector<KeyValue> RecordCodec::key_values(std::size_t key, std::span<const std::byte> record) const {
  std::vector<KeyValue> values;
  for (const auto* f : keys_[key].components) values.push_back(component_value(*f, keys_[key].ignore_case, record));
  return values;
}

// The fill covers the whole buffer, bytes outside any field included. Integer fields must be
// written after it: blanks left in a kInt16 would read as 8224, and FF bytes as -1 instead of the
// highest value.
void RecordCodec::clear(std::span<std::byte> record, ClearTo to) const {
  const auto fill = to == ClearTo::kBlank    ? std::byte{' '}
                    : to == ClearTo::kLowest ? std::byte{0}
                                             : std::byte{0xFF};
  std::fill(record.begin(), record.end(), fill);
  for (const auto& f : definition_.fields) {
    if (!is_integer(f.type)) continue;
    const std::int64_t v = to == ClearTo::kBlank    ? 0
                           : to == ClearTo::kLowest ? lowest_value(f)
                                                    : highest_value(f);
    write_integer(f, v, record);
  }
}

}  // namespace runtime::keyed
