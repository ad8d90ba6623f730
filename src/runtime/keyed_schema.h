#pragma once
// How a keyed file is laid out in its database, and the SQL that reads and
// writes it: one table `record` (the pointer, the record's exact bytes and a
// column per key component), one index per key, a table of free pointers and
// a meta row describing the layout; and the check at open that a database is
// one of ours.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "runtime/keyed_record.h"
#include "runtime/sqlite_database.h"

namespace runtime::keyed {

class Schema {
 public:
  explicit Schema(const RecordCodec& codec) : codec_(codec) {}

  const RecordCodec& codec() const { return codec_; }

  static std::string column(std::size_t key, std::size_t component);
  std::string key_columns(std::size_t key) const;  // "k0_0, k0_1"
  std::string table_sql() const;
  std::string index_sql(std::size_t key) const;
  std::string index_name(std::size_t key) const { return "key_" + std::to_string(key); }
  std::string insert_sql() const;  // ?1 ptr, ?2 data, then every key column (bind_row)
  std::string update_sql() const;  // the same, WHERE ptr = ?1
  std::string get_by_key_sql(std::size_t key) const;

  // Binds a record's pointer, bytes and key columns (insert_sql, update_sql).
  void bind_row(Query& q, std::int64_t pointer, std::span<const std::byte> data) const;

  // Writes our tables, indexes and meta row into an empty database.
  std::optional<Failure> write(Database& db) const;
  // Ours: our application id, exactly our tables (a missing or altered key
  // index is damage that build() mends: 46), nothing else in the schema, and
  // the meta row describing this very record layout and keys.
  std::optional<Failure> check_ours(Database& db) const;

 private:
  // What decides the stored form: the record size and every key component.
  // Field names and fields outside keys may change without making old files
  // foreign.
  std::string fingerprint() const;

  const RecordCodec& codec_;
};

}  // namespace runtime::keyed
