/*
 * Generates the SQL for a keyed file's database from the codec's keys, and judges whether an
 * opened database has that layout. The CREATE texts serve twice: write() runs them, and
 * check_layout() compares them word for word with what the database has stored, so even a changed
 * blank makes existing tables count as foreign. insert_sql(), update_sql() and bind_row() share
 * one parameter numbering and must change together. add_record_checks() brings a file of the
 * earlier layout to the present one.
 */
#include "runtime/keyed_schema.h"

#include "runtime/keyed_diagnosis.h"

#include <zlib.h>

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace runtime::keyed {
namespace {

constexpr const char* kMetaSql = "CREATE TABLE meta(definition TEXT NOT NULL)";
constexpr const char* kFreeSql = "CREATE TABLE free_pointer(ptr INTEGER PRIMARY KEY)";
// The check column as the table's last one. Its default only lets the engine
// add it to a file of the earlier layout (a new column that may not be NULL
// needs one); every write gives the true value. A new file's table is
// written with the very text the engine leaves after adding the column, so
// that the two are one layout.
constexpr const char* kCheckColumn = "data_check INTEGER NOT NULL DEFAULT 0";

}  // namespace

// The unsigned CRC is widened to 64 bits, so the stored number lies between 0 and 4294967295 and
// is never negative.
std::int64_t record_check(std::span<const std::byte> data) {
  return static_cast<std::int64_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A 48-byte record with one key, on 20 characters at offset 0, with duplicates and ignoring case,
// gives "record 48; key duplicates ignore-case 0:0:20". Names are left out, as are fields no key
// uses, so renaming those keeps existing files valid. Reordering keys or changing a component's
// offset, type or length does not.
std::string Schema::fingerprint() const {
  std::string s = "record " + std::to_string(codec_.record_size());
  for (const auto& k : codec_.keys()) {
    s += k.duplicates ? "; key duplicates" : "; key unique";
    s += k.ignore_case ? " ignore-case" : " exact";
    for (const auto* f : k.components) {
      s += " " + std::to_string(f->offset) + ":" + std::to_string(static_cast<int>(f->type)) + ":" +
           std::to_string(f->length);
    }
  }
  return s;
}

// Numbered by place, not by field name: the first component of the second key is k1_0. A field
// used in two keys therefore has two columns.
std::string Schema::column(std::size_t key, std::size_t component) {
  return "k" + std::to_string(key) + "_" + std::to_string(component);
}

std::string Schema::key_columns(std::size_t key) const {
  std::string s;
  for (std::size_t c = 0; c < codec_.keys()[key].components.size(); ++c) s += (c ? ", " : "") + column(key, c);
  return s;
}

std::string Schema::table_sql() const {
  std::string s = table_sql_without_checks();
  // Drops the closing parenthesis, so that the check column can be appended as the last one.
  s.pop_back();
  return s + ", " + kCheckColumn + ")";
}

// The layout from before records had checks, still needed to recognise such files. BLOB columns
// convert nothing, so the characters 007 can never turn into the number 7.
std::string Schema::table_sql_without_checks() const {
  std::string s = "CREATE TABLE record(ptr INTEGER PRIMARY KEY, data BLOB NOT NULL";
  const auto& keys = codec_.keys();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t c = 0; c < keys[k].components.size(); ++c) {
      s += ", " + column(k, c) + (is_integer(keys[k].components[c]->type) ? " INTEGER" : " BLOB") + " NOT NULL";
    }
  }
  return s + ")";
}

// Keys with duplicates carry the record pointer as their last column: equal
// values stay in record pointer order, and a position (value, pointer) is one
// seek.
std::string Schema::index_sql(std::size_t key) const {
  if (codec_.keys()[key].duplicates)
    return "CREATE INDEX " + index_name(key) + " ON record(" + key_columns(key) + ", ptr)";
  // Uniqueness applies to all components together: two records may share the first one if another
  // differs. The columns are NOT NULL because SQLite treats NULLs in a unique index as distinct.
  return "CREATE UNIQUE INDEX " + index_name(key) + " ON record(" + key_columns(key) + ")";
}

// Parameters are ?1 pointer, ?2 data, ?3 check, then the key columns from ?4 on, key by key: two
// keys of one component each take ?4 and ?5.
std::string Schema::insert_sql() const {
  std::string names = "ptr, data, data_check", params = "?1, ?2, ?3";
  int n = 4;
  const auto& keys = codec_.keys();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t c = 0; c < keys[k].components.size(); ++c) {
      names += ", " + column(k, c);
      params += ", ?" + std::to_string(n++);
    }
  }
  return "INSERT INTO record(" + names + ") VALUES(" + params + ")";
}

// Uses the numbers of insert_sql(), although ?1 comes last in the text, so that bind_row() serves
// both. A pointer that no record holds changes no row and is no SQL error.
std::string Schema::update_sql() const {
  std::string s = "UPDATE record SET data = ?2, data_check = ?3";
  int n = 4;
  const auto& keys = codec_.keys();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t c = 0; c < keys[k].components.size(); ++c)
      s += ", " + column(k, c) + " = ?" + std::to_string(n++);
  }
  return s + " WHERE ptr = ?1";
}

// Here the key components start at ?1, so bind_row() does not fit this statement. Among records
// with equal keys the ordering picks the one with the lowest pointer.
std::string Schema::get_by_key_sql(std::size_t key) const {
  std::string s = "SELECT ptr, data, data_check FROM record WHERE ";
  for (std::size_t c = 0; c < codec_.keys()[key].components.size(); ++c) {
    s += (c ? " AND " : "") + column(key, c) + " = ?" + std::to_string(c + 1);
  }
  return s + " ORDER BY " + key_columns(key) + ", ptr LIMIT 1";
}

// The check and key columns are computed from the very bytes being bound, so that a written row
// agrees with itself. A field in two keys is bound once for each, under that key's own case rule.
void Schema::bind_row(Query& q, std::int64_t pointer, std::span<const std::byte> data) const {
  q.bind(1, pointer);
  q.bind(2, data);
  q.bind(3, record_check(data));
  int n = 4;
  for (const auto& key : codec_.keys()) {
    for (const auto* f : key.components) q.bind(n++, codec_.component_value(*f, key.ignore_case, data));
  }
}

// The CRC covers only the data, so the pointer's range is tested separately. The length comes
// first, which spares computing a CRC over a blob of the wrong size.
bool Schema::intact(std::int64_t pointer, std::span<const std::byte> data, std::int64_t check) const {
  return data.size() == codec_.record_size() && valid_pointer(pointer) && record_check(data) == check;
}

// Expects a database without these tables, since a CREATE of an existing one fails. Everything
// runs in one transaction, so that the mark, tables, indexes and fingerprint appear together.
std::optional<Failure> Schema::write(Database& db) const {
  auto f = db.transaction([&]() -> std::optional<Failure> {
    const std::string app = "PRAGMA application_id = " + std::to_string(kApplicationId);
    for (const std::string& sql : {app, std::string(kMetaSql), table_sql(), std::string(kFreeSql)}) {
      if (int rc = db.run(sql); rc != SQLITE_DONE) return db.engine(rc);
    }
    for (std::size_t k = 0; k < codec_.keys().size(); ++k) {
      if (int rc = db.run(index_sql(k)); rc != SQLITE_DONE) return db.engine(rc);
    }
    Query q = db.query("INSERT INTO meta(definition) VALUES(?1)");
    const std::string fp = fingerprint();
    // Stored as bytes, which the TEXT column leaves unconverted; check_layout() reads them back as
    // a blob.
    q.bind(1, std::as_bytes(std::span(fp)));
    if (int rc = q.step(); rc != SQLITE_DONE) return db.engine(rc);
    return std::nullopt;
  });
  db.forget_statements();
  return f;
}

std::optional<Failure> Schema::check_ours(Database& db) const {
  bool our_id = false;
  {
    Query q = db.query("PRAGMA application_id");
    const int rc = q.step();
    if (rc != SQLITE_ROW) return db.engine(rc);
    our_id = q.integer(0) == kApplicationId;
  }
  std::optional<Failure> f = check_layout(db);
  if (our_id) return f;
  // Another application's mark on what is in every other way one of our
  // files is damage to the mark: the header took it.
  if (!f || f->code == error::kRebuildKeys) return failure(error::kFileDamaged);
  return failure(error::kNotADataFile);
}

// The two maps are checklists: each schema entry found is struck off, and what remains is missing.
// A fault in a table ends the check at once, while a missing or altered index is only noted,
// because rebuild_keys() can make it again from the records.
std::optional<Failure> Schema::check_layout(Database& db) const {
  std::unordered_map<std::string, std::string> tables = {
      {"meta", kMetaSql}, {"record", table_sql()}, {"free_pointer", kFreeSql}};
  std::unordered_map<std::string, std::string> indexes;
  for (std::size_t k = 0; k < codec_.keys().size(); ++k) indexes[index_name(k)] = index_sql(k);
  bool keys_damaged = false;
  {
    Query q = db.query("SELECT type, name, sql FROM sqlite_schema");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      const std::string type = q.text(0), name = q.text(1), sql = q.text(2);
      // Views and triggers are looked up among the tables too, where their name or text fails to
      // match and the file is refused.
      auto& wanted = type == "index" ? indexes : tables;
      auto it = wanted.find(name);
      if (it == wanted.end()) return failure(error::kNotADataFile);
      // The record table may have either layout; the earlier one passes here so that
      // add_record_checks() can upgrade it.
      if (it->second != sql && !(name == "record" && sql == table_sql_without_checks())) {
        if (&wanted == &tables) return failure(error::kNotADataFile);
        keys_damaged = true;
      }
      wanted.erase(it);
    }
    if (rc != SQLITE_DONE) return db.engine(rc);
  }
  if (!tables.empty()) return failure(error::kNotADataFile);
  if (!indexes.empty()) keys_damaged = true;
  {
    Query q = db.query("SELECT definition FROM meta");
    const int rc = q.step();
    // SQLITE_DONE means meta has no row, so nothing describes the file; any other code is the
    // engine's own failure.
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? failure(error::kNotADataFile) : db.engine(rc);
    const auto b = q.blob(0);
    if (std::string_view(reinterpret_cast<const char*>(b.data()), b.size()) != fingerprint())
      return failure(error::kNotADataFile);
  }
  // Reported last, so that a file with another fingerprint is refused rather than offered for a
  // key rebuild.
  if (keys_damaged) return failure(error::kRebuildKeys);
  return std::nullopt;
}

// A missing table and a failed query both give an empty text, which equals neither layout.
std::string Schema::stored_record_sql(Database& db) {
  Query q = db.query("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'record'");
  return q.step() == SQLITE_ROW ? q.text(0) : std::string();
}

bool Schema::lacks_record_checks(Database& db) const { return stored_record_sql(db) == table_sql_without_checks(); }

// One transaction keeps the column's default of 0 from being seen by others as a real check, which
// intact() would nearly always take for damage. Record bytes and key columns are left untouched.
std::optional<Failure> Schema::add_record_checks(Database& db) const {
  auto f = db.transaction([&]() -> std::optional<Failure> {
    if (!lacks_record_checks(db)) return std::nullopt;  // another process came first
    if (int rc = db.run(std::string("ALTER TABLE record ADD COLUMN ") + kCheckColumn); rc != SQLITE_DONE)
      return db.engine(rc);
    // The checks are collected first, so that the reading query has ended before the same table is
    // updated. Only two integers are held for each record, not its data.
    std::vector<std::pair<std::int64_t, std::int64_t>> checks;  // pointer, check
    {
      Query q = db.query("SELECT ptr, data FROM record NOT INDEXED ORDER BY ptr");
      int rc;
      while ((rc = q.step()) == SQLITE_ROW) checks.emplace_back(q.integer(0), record_check(q.blob(1)));
      if (rc != SQLITE_DONE) return db.engine(rc);
    }
    for (const auto& [pointer, check] : checks) {
      Query q = db.query("UPDATE record SET data_check = ?2 WHERE ptr = ?1");
      q.bind(1, pointer);
      q.bind(2, check);
      if (int rc = q.step(); rc != SQLITE_DONE) return db.engine(rc);
    }
    // Should the engine word the altered table otherwise, the file would
    // not be ours at the next open: then it stays as it was.
    if (stored_record_sql(db) != table_sql()) return failure(error::kNotADataFile);
    return std::nullopt;
  });
  db.forget_statements();
  return f;
}

}  // namespace runtime::keyed
