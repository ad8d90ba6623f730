#pragma once
// The record codec of the keyed files: a FileDefinition checked and resolved
// once (keys to their fields), the key values read from a record's bytes, and
// the record buffer cleared to blank, lowest or highest values. It knows
// nothing of storage.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "runtime/keyed_file.h"

namespace runtime::keyed {

// A key column's value: integers by value, character fields as their bytes.
using KeyValue = std::variant<std::int64_t, std::string>;

bool is_integer(FieldType type);

class RecordCodec {
 public:
  struct Key {
    std::vector<const FieldDefinition*> components;  // most significant first
    bool duplicates;
    bool ignore_case;
  };

  // Throws std::invalid_argument when the definition contradicts itself or
  // the record buffer is not record_size bytes.
  RecordCodec(const FileDefinition& definition, std::size_t buffer_size);

  std::size_t record_size() const { return definition_.record_size; }
  const std::vector<Key>& keys() const { return keys_; }

  // The key's column values as stored and compared: integers by value;
  // characters without trailing blanks (or NULs, which the lowest value is
  // made of) and, for a key that ignores case, with ASCII letters in
  // capitals. So blank padding never decides equality, and the lowest value
  // (no characters) sorts first.
  std::vector<KeyValue> key_values(std::size_t key, std::span<const std::byte> record) const;
  KeyValue component_value(const FieldDefinition& f, bool ignore_case, std::span<const std::byte> record) const;

  void clear(std::span<std::byte> record, ClearTo to) const;

 private:
  FileDefinition definition_;
  std::vector<Key> keys_;
};

}  // namespace runtime::keyed
