#pragma once
// The field table of a record, derived from its struct: each field's offset,
// length and type come from the member itself (offsetof, sizeof, the member's
// type), and its name from the member's name, so the table cannot disagree
// with the struct. What the table could still get wrong (a member left out,
// two in the wrong order, a key naming a field that does not exist) the
// checks below find at compile time:
//
//   inline constexpr runtime::FieldDefinition kDestFields[] = {
//       KESTREL_RECORD_FIELD("DES:", DestRecord, DESTINATION),  // "DES:DESTINATION", 0, kChar, 20
//       KESTREL_RECORD_FIELD("DES:", DestRecord, ID), ...};
//   static_assert(data::well_formed(kDestFile));
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/fixed_string.h"
#include "runtime/keyed_file.h"
#include "runtime/little_endian.h"
#include "runtime/packed_decimal.h"

namespace data {

// The keyed-file field type of a record member's type. Only the types below
// may appear in a record: any other fails to compile here.
template <class Member>
struct FieldTypeOf;

template <std::size_t N>
struct FieldTypeOf<runtime::FixedString<N>> {
  static constexpr runtime::FieldType value = runtime::FieldType::kChar;
};
template <std::size_t Bytes>
struct FieldTypeOf<runtime::PackedDecimal<Bytes>> {
  static constexpr runtime::FieldType value = runtime::FieldType::kPacked;
};
template <>
struct FieldTypeOf<std::int8_t> {
  static constexpr runtime::FieldType value = runtime::FieldType::kInt8;
};
template <>
struct FieldTypeOf<std::uint8_t> {
  static constexpr runtime::FieldType value = runtime::FieldType::kUInt8;
};
template <>
struct FieldTypeOf<runtime::Int16> {
  static constexpr runtime::FieldType value = runtime::FieldType::kInt16;
};
template <>
struct FieldTypeOf<runtime::UInt16> {
  static constexpr runtime::FieldType value = runtime::FieldType::kUInt16;
};
template <>
struct FieldTypeOf<runtime::Int32> {
  static constexpr runtime::FieldType value = runtime::FieldType::kInt32;
};
template <>
struct FieldTypeOf<runtime::UInt32> {
  static constexpr runtime::FieldType value = runtime::FieldType::kUInt32;
};

template <class Member>
inline constexpr runtime::FieldType kFieldTypeOf = FieldTypeOf<Member>::value;

// The fields lie end to end from the record's first byte to its last, in
// member order: none left out, none overlapping, none beyond the record.
constexpr bool covers_record(std::span<const runtime::FieldDefinition> fields, std::size_t record_size) {
  std::size_t next = 0;
  for (const auto& f : fields) {
    if (f.offset != next || f.length == 0) return false;
    next += f.length;
  }
  return next == record_size;
}

// Every key has components, and each names a field of the file.
constexpr bool keys_name_fields(const runtime::FileDefinition& file) {
  for (const auto& key : file.keys) {
    if (key.components.empty()) return false;
    for (std::string_view component : key.components) {
      bool found = false;
      for (const auto& f : file.fields) found = found || f.name == component;
      if (!found) return false;
    }
  }
  return true;
}

// Field names are unique within the file.
constexpr bool field_names_unique(std::span<const runtime::FieldDefinition> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    for (std::size_t j = i + 1; j < fields.size(); ++j)
      if (fields[i].name == fields[j].name) return false;
  return true;
}

constexpr bool well_formed(const runtime::FileDefinition& file) {
  return covers_record(file.fields, file.record_size) && field_names_unique(file.fields) && keys_name_fields(file);
}

}  // namespace data

// The field of Record's member `member`, named prefix + the member's name
// ("LIS:" and DATE give "LIS:DATE"). A macro because only the preprocessor
// can name a member for offsetof and spell its name as text.
#define KESTREL_RECORD_FIELD(prefix, Record, member)                          \
  ::runtime::FieldDefinition{prefix #member, offsetof(Record, member),       \
                             ::data::kFieldTypeOf<decltype(Record::member)>, \
                             sizeof(Record::member)}
