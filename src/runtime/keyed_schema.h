#pragma once
// How a keyed file is laid out in its database, and the SQL that reads and
// writes it: one table `record` (the pointer, the record's exact bytes, a
// column per key component and the record's check), one index per key, a
// table of free pointers and a meta row describing the layout; and the check
// at open that a database is one of ours.
//
// The record's check is a CRC-32 of its bytes, written with the record in the
// same statement and compared on every read: a bit changed in a record's
// bytes (which nothing else in the file would show, the keys covering only
// some of them) is damage, never handed to the program. The pointer is left
// out (so compact() renumbers without rewriting checks): every key holds it
// too, and the open check finds a pointer that the keys do not. Files of the
// earlier layout, without the check, gain it at open from their bytes as
// they are then.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "runtime/keyed_record.h"
#include "runtime/sqlite_database.h"

namespace runtime::keyed {

// Record pointers are 1 to 2^31-1; anything else in a file is damage.
constexpr bool valid_pointer(std::int64_t p) { return p >= 1 && p <= 0x7FFFFFFF; }

// The check stored with a record.
std::int64_t record_check(std::span<const std::byte> data);

class Schema {
 public:
  explicit Schema(const RecordCodec& codec) : codec_(codec) {}

  const RecordCodec& codec() const { return codec_; }

  static std::string column(std::size_t key, std::size_t component);
  std::string key_columns(std::size_t key) const;  // "k0_0, k0_1"
  std::string table_sql() const;
  std::string index_sql(std::size_t key) const;
  std::string index_name(std::size_t key) const { return "key_" + std::to_string(key); }
  // ?1 ptr, ?2 data, ?3 check, then every key column (bind_row).
  std::string insert_sql() const;
  std::string update_sql() const;  // the same, WHERE ptr = ?1
  std::string get_by_key_sql(std::size_t key) const;  // columns ptr, data, check

  // Binds a record's pointer, bytes, check and key columns (insert_sql,
  // update_sql).
  void bind_row(Query& q, std::int64_t pointer, std::span<const std::byte> data) const;

  // A record as read is the one written: its length, its pointer and its
  // check agree with its bytes.
  bool intact(std::int64_t pointer, std::span<const std::byte> data, std::int64_t check) const;

  // Writes our tables, indexes and meta row into an empty database.
  std::optional<Failure> write(Database& db) const;
  // Ours: our application id, exactly our tables (a missing or altered key
  // index is damage that build() mends: 46), nothing else in the schema, and
  // the meta row describing this very record layout and keys.
  // A file of the earlier layout (no check column) counts as ours. One that
  // is ours in all but its application id is damaged (92).
  std::optional<Failure> check_ours(Database& db) const;

  // Whether the file is of the earlier layout, without record checks.
  bool lacks_record_checks(Database& db) const;
  // Adds the check column to such a file and fills it from the records'
  // bytes as they are, in one transaction. Damage done to such a file before
  // cannot be told by the checks (check_storage tells what it can first).
  std::optional<Failure> add_record_checks(Database& db) const;

 private:
  // What decides the stored form: the record size and every key component.
  // Field names and fields outside keys may change without making old files
  // foreign.
  std::string fingerprint() const;
  // check_ours without the application id.
  std::optional<Failure> check_layout(Database& db) const;
  // The record table without the check column, as the earlier layout had it.
  std::string table_sql_without_checks() const;
  static std::string stored_record_sql(Database& db);

  const RecordCodec& codec_;
};

}  // namespace runtime::keyed
