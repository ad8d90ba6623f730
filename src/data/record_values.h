#pragma once
// The fields of a data file's record as a scenario, a report, a station file
// and the shell's commands name them:
// by the field's name without its prefix ("PORT" for SET:PORT), each of one
// kind of value. Derived from the file's field table, so a field added to a
// record is known here at once; only which numbers are dates or times of day
// is told below.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/keyed_file.h"

namespace data {

enum class ValueKind {
  kText,    // a character field: a string of at most its length
  kNumber,  // an integer field (or packed decimal): an integer in its range
  kDate,    // a day number: a date, or 0
  kTime,    // a time of day: a time, or 0
};

struct RecordField {
  std::string_view name;  // without prefix
  const runtime::FieldDefinition* definition;
  ValueKind kind;
};

// The fields of a file's record, in record order; `leave_out` names fields
// the scenario may not set (SET:R_NUM, which the runner sets).
std::vector<RecordField> record_fields(const runtime::FileDefinition& file,
                                       std::span<const std::string_view> leave_out = {});
const RecordField* find_field(std::span<const RecordField> fields, std::string_view name);

// Writes a value into the field's bytes of `record`; empty when done, else
// what is wrong. Texts are code page 437 without control codes, blank-padded
// to the field's length.
std::string set_text(const RecordField& field, std::span<std::byte> record, std::string_view value);
std::string set_number(const RecordField& field, std::span<std::byte> record, std::int64_t value);

// A field's value: text without trailing blanks, or the number.
std::string text_of(const RecordField& field, std::span<const std::byte> record);
std::int64_t number_of(const RecordField& field, std::span<const std::byte> record);

}  // namespace data
