// The field tables derived from the record structs, and the checks that hold
// a table to its record.
#include "data/record_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/records.h"

namespace data_test {
namespace {

using runtime::FieldDefinition;
using runtime::FieldType;

// A field as text, name@offset/type x length with the type as its enum number, so that two fields
// compare by content and a failed check prints something readable.
std::string describe(const FieldDefinition& f) {
  return std::string(f.name) + "@" + std::to_string(f.offset) + "/" + std::to_string(static_cast<int>(f.type)) + "x" +
         std::to_string(f.length);
}
// A whole table as text, one string a field. Comparing the vectors also catches a field too many,
// too few or out of place.
std::vector<std::string> describe(std::span<const FieldDefinition> fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(describe(f));
  return out;
}

// The stored files' columns: names, offsets, types and lengths as the files
// on disk have them. The offsets are also held by the records' static_asserts;
// here the names and the types come in, which the derivation supplies.
TEST(RecordFields, DerivedTablesAreTheFileFormat) {
  // The fields lie end to end without padding: DEST is the one byte at 8, STATUS the one at 9, and
  // FILE_NAME begins at 10.
  const FieldDefinition list[] = {
      {"LIS:DATE", 0, FieldType::kInt32, 4},       {"LIS:TIME", 4, FieldType::kInt32, 4},
      {"LIS:DEST", 8, FieldType::kUInt8, 1},       {"LIS:STATUS", 9, FieldType::kChar, 1},
      {"LIS:FILE_NAME", 10, FieldType::kChar, 80},
  };
  const FieldDefinition dest[] = {
      {"DES:DESTINATION", 0, FieldType::kChar, 20}, {"DES:ID", 20, FieldType::kInt16, 2},
      {"DES:PHONE", 22, FieldType::kChar, 20},      {"DES:BAUD", 42, FieldType::kChar, 4},
      {"DES:ERR_CNT", 46, FieldType::kUInt8, 1},    {"DES:RETRY", 47, FieldType::kUInt8, 1},
  };
  // SEND_SIZE takes bytes 157 to 159, which makes the record 160 bytes long.
  const FieldDefinition settings[] = {
      {"SET:R_NUM", 0, FieldType::kUInt8, 1},        {"SET:PORT", 1, FieldType::kChar, 1},
      {"SET:BAUD", 2, FieldType::kChar, 4},          {"SET:DIALPREFIX", 6, FieldType::kChar, 2},
      {"SET:CALLBACK", 8, FieldType::kChar, 1},      {"SET:INITSTRING", 9, FieldType::kChar, 64},
      {"SET:RECVDIR", 73, FieldType::kChar, 64},     {"SET:STATION_ID", 137, FieldType::kChar, 20},
      {"SET:SEND_SIZE", 157, FieldType::kPacked, 3},
  };
  EXPECT_EQ(describe(data::kListFile.fields), describe(list));
  EXPECT_EQ(describe(data::kDestFile.fields), describe(dest));
  EXPECT_EQ(describe(data::kSettingsFile.fields), describe(settings));
}

// What a table written apart from its struct could get wrong, each found.
TEST(RecordFields, ChecksFindEverySlip) {
  struct Record {
    runtime::Int16 A;
    runtime::FixedString<3> B;
    std::uint8_t C;
  };
  // 2 + 3 + 1 bytes with no padding, which puts the members at offsets 0, 2 and 5.
  static_assert(sizeof(Record) == 6);
  const FieldDefinition a = KESTREL_RECORD_FIELD("R:", Record, A);
  const FieldDefinition b = KESTREL_RECORD_FIELD("R:", Record, B);
  const FieldDefinition c = KESTREL_RECORD_FIELD("R:", Record, C);
  EXPECT_EQ(describe(a), describe({"R:A", 0, FieldType::kInt16, 2}));
  EXPECT_EQ(describe(b), describe({"R:B", 2, FieldType::kChar, 3}));
  EXPECT_EQ(describe(c), describe({"R:C", 5, FieldType::kUInt8, 1}));

  const std::string_view key_on_a[] = {"R:A"};
  const std::string_view key_on_missing[] = {"R:D"};
  const runtime::KeyDefinition good_keys[] = {{"R:KEY", key_on_a, false, false}};
  const runtime::KeyDefinition bad_keys[] = {{"R:KEY", key_on_missing, false, false}};
  const runtime::KeyDefinition empty_keys[] = {{"R:KEY", {}, false, false}};

  struct Case {
    const char* what;
    std::vector<FieldDefinition> fields;
    // Only a view, so the key arrays above have to outlive the cases.
    std::span<const runtime::KeyDefinition> keys;
    bool well_formed;
  };
  // Most slips break the chain in which each field starts where the one before ended: without B, C
  // starts at 5 though A ended at 2. Without C the chain is whole but ends at 5 of 6 bytes. The
  // field of length 0 and the doubled name leave the chain whole to the end, so each needs a check
  // of its own. The last two cases have good fields and fail by their key alone.
  const Case cases[] = {
      {"every member in order", {a, b, c}, good_keys, true},
      {"a member left out", {a, c}, good_keys, false},
      {"the last member left out", {a, b}, good_keys, false},
      {"members out of order", {a, c, b}, good_keys, false},
      {"a member twice", {a, b, b, c}, good_keys, false},
      {"a field of the wrong length", {a, {"R:B", 2, FieldType::kChar, 2}, c}, good_keys, false},
      {"a field of length 0", {a, {"R:X", 2, FieldType::kChar, 0}, b, c}, good_keys, false},
      {"two fields of one name", {a, {"R:A", 2, FieldType::kChar, 3}, c}, good_keys, false},
      {"a key on a field that does not exist", {a, b, c}, bad_keys, false},
      {"a key without components", {a, b, c}, empty_keys, false},
  };
  for (const Case& k : cases) {
    // The record size comes from the struct, not from the fields; without it a missing last member
    // could not be noticed.
    const runtime::FileDefinition file{"R.DAT", sizeof(Record), k.fields, k.keys};
    EXPECT_EQ(data::well_formed(file), k.well_formed) << k.what;
  }
}

}  // namespace
}  // namespace data_test
