/*
 * Turns the fields of a fixed-layout record into values that can be read and set by name, and back
 * into the record's bytes. A list built from the file's definition gives each field a short name
 * and a kind; a caller looks a name up there and passes the entry with the record's bytes to the
 * text or number functions. Both setters check the value before they write, so a refused one
 * leaves the record unchanged and returns the reason, while an empty string means it was stored.
 */
#include "data/record_values.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "runtime/packed_decimal.h"

namespace data {
namespace {

// The integer fields that hold a day number or a time of day.
constexpr std::string_view kDateFields[] = {"LIS:DATE"};
constexpr std::string_view kTimeFields[] = {"LIS:TIME"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Text is decided by the stored type first, so the date and time lists matter only for numeric
// fields.
ValueKind kind_of(const runtime::FieldDefinition& f) {
  if (f.type == runtime::FieldType::kChar) return ValueKind::kText;
  if (listed(kDateFields, f.name)) return ValueKind::kDate;
  if (listed(kTimeFields, f.name)) return ValueKind::kTime;
  return ValueKind::kNumber;
}

struct Range {
  std::int64_t low, high;
};

Range range_of(const runtime::FieldDefinition& f) {
  using runtime::FieldType;
  switch (f.type) {
    case FieldType::kInt8: return {-128, 127};
    case FieldType::kUInt8: return {0, 255};
    case FieldType::kInt16: return {-32768, 32767};
    case FieldType::kUInt16: return {0, 65535};
    case FieldType::kInt32: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    case FieldType::kUInt32: return {0, std::numeric_limits<std::uint32_t>::max()};
    case FieldType::kPacked: {
      std::int64_t nines = 0;
      // Packed decimal holds two digits a byte less one half-byte for the sign: 3 bytes give 5
      // digits, so -99999 to 99999.
      for (std::size_t i = 0; i < 2 * f.length - 1; ++i) nines = nines * 10 + 9;
      return {-nines, nines};
    }
    case FieldType::kChar: break;
  }
  return {0, 0};
}

std::span<std::byte> bytes_of(const runtime::FieldDefinition& f, std::span<std::byte> record) {
  return record.subspan(f.offset, f.length);
}
std::span<const std::byte> bytes_of(const runtime::FieldDefinition& f, std::span<const std::byte> record) {
  return record.subspan(f.offset, f.length);
}

}  // namespace

// Names in leave_out are compared in full, prefix included ("LIS:DATE", not "DATE"). Each entry
// points at the file's own field definition, which must therefore outlive the returned list.
std::vector<RecordField> record_fields(const runtime::FileDefinition& file,
                                       std::span<const std::string_view> leave_out) {
  std::vector<RecordField> fields;
  for (const auto& f : file.fields) {
    if (listed(leave_out, f.name)) continue;
    const std::size_t colon = f.name.find(':');
    // "LIS:DATE" has its colon at 3 and becomes "DATE"; a name without a colon is kept whole.
    fields.push_back({f.name.substr(colon == std::string_view::npos ? 0 : colon + 1), &f, kind_of(f)});
  }
  return fields;
}

const RecordField* find_field(std::span<const RecordField> fields, std::string_view name) {
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

std::string set_text(const RecordField& field, std::span<std::byte> record, std::string_view value) {
  const auto& f = *field.definition;
  if (value.size() > f.length) return "longer than the field's " + std::to_string(f.length) + " characters";
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F)
      return "control characters cannot be stored";
  auto bytes = bytes_of(f, record);
  // Blanks go in first so that a short value leaves nothing of the old one behind it; an empty
  // value blanks the field.
  std::fill(bytes.begin(), bytes.end(), std::byte{' '});
  std::transform(value.begin(), value.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return {};
}

std::string set_number(const RecordField& field, std::span<std::byte> record, std::int64_t value) {
  const auto& f = *field.definition;
  const Range r = range_of(f);
  if (value < r.low || value > r.high)
    return "out of the field's range " + std::to_string(r.low) + " to " + std::to_string(r.high);
  auto bytes = bytes_of(f, record);
  if (f.type == runtime::FieldType::kPacked) {
    runtime::int_to_packed(value, bytes);
    return {};
  }
  auto u = static_cast<std::uint64_t>(value);
  // Low byte first, whatever the host's byte order: -2 in a two-byte field is stored as FE FF.
  for (auto& b : bytes) {
    b = static_cast<std::byte>(u & 0xFF);
    u >>= 8;
  }
  return {};
}

// Trailing blanks count as padding, so those stored as part of a value don't come back.
std::string text_of(const RecordField& field, std::span<const std::byte> record) {
  const auto bytes = bytes_of(*field.definition, record);
  std::string s;
  for (std::byte b : bytes) s.push_back(static_cast<char>(b));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::int64_t number_of(const RecordField& field, std::span<const std::byte> record) {
  const auto& f = *field.definition;
  const auto bytes = bytes_of(f, record);
  if (f.type == runtime::FieldType::kPacked) return runtime::packed_to_int(bytes);
  std::uint64_t u = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) u = (u << 8) | static_cast<std::uint64_t>(bytes[i]);
  const Range r = range_of(f);
  // FE FF in a signed two-byte field reads as 65534; its top bit is set, so 65536 is taken off,
  // giving -2. The size test keeps the shift below 64 bits.
  if (r.low < 0 && bytes.size() < 8 && (u >> (8 * bytes.size() - 1)) != 0)  // negative: extend the sign
    return static_cast<std::int64_t>(u) - (std::int64_t{1} << (8 * bytes.size()));
  return static_cast<std::int64_t>(u);
}

}  // namespace data
