/*
 * Wraps one SQLite connection for the keyed files. Database::query prepares a statement on first
 * use, keeps it under its SQL text and lends it to a Query, which binds, steps, reads columns and
 * resets it on destruction. Since the statement is shared, finish one Query before asking for the
 * same SQL again, and let none outlive close() or forget_statements(). Result codes come back raw
 * from step() and run(); engine() turns them into the program's error codes.
 */
#include "runtime/sqlite_database.h"

namespace runtime::keyed {
namespace {
// How long SQLite keeps retrying a lock held by another connection before it reports busy.
constexpr int kBusyMilliseconds = 5000;
}  // namespace

Failure failure(int code) { return {code, std::string(error::text(code))}; }

Query::~Query() {
  if (!s_) return;
  sqlite3_reset(s_);
  // A reset alone keeps the old parameters, and the next user of this cached statement would
  // inherit them.
  sqlite3_clear_bindings(s_);
}

void Query::bind(int i, std::int64_t v) {
  if (s_) sqlite3_bind_int64(s_, i, v);
}

void Query::bind(int i, std::span<const std::byte> blob) {
  static constexpr std::byte kNothing{};
  // A null pointer would bind SQL NULL, and an empty span may hold one, so it borrows the address
  // of kNothing with length 0. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's
  // buffer may go at once.
  if (s_) sqlite3_bind_blob64(s_, i, blob.empty() ? &kNothing : blob.data(), blob.size(), SQLITE_TRANSIENT);
}

void Query::bind(int i, const KeyValue& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return bind(i, *n);
  const auto& s = std::get<std::string>(v);
  // String keys are stored as blobs, which SQLite compares byte by byte, without a collation;
  // value() reads them back the same way.
  bind(i, std::as_bytes(std::span(s.data(), s.size())));
}

void Query::bind_text(int i, std::string_view text) {
  if (s_) sqlite3_bind_text64(s_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The bytes belong to SQLite and last only until the next step or the end of the Query; copy them
// to keep them.
std::span<const std::byte> Query::blob(int column) const {
  const void* p = sqlite3_column_blob(s_, column);
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s_, column));
  return {static_cast<const std::byte*>(p), p ? n : 0};
}

std::string Query::text(int column) const {
  const auto* p = sqlite3_column_text(s_, column);
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

KeyValue Query::value(int column) const {
  if (sqlite3_column_type(s_, column) == SQLITE_INTEGER) return integer(column);
  auto b = blob(column);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::optional<Failure> Database::connect(const std::filesystem::path& file, int flags) {
  close();
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking, so one connection must not be used by two threads at
  // the same time.
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Failure f = (rc & 0xFF) == SQLITE_CANTOPEN ? failure(error::kAccessDenied)
                                               : Failure{error::kEngine, sqlite3_errstr(rc)};
    // SQLite usually hands out a handle even when opening fails, and it must be closed too.
    sqlite3_close_v2(db);
    return f;
  }
  db_ = db;
  // engine() needs the extended codes to tell a duplicate key from a clash of primary keys.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  return std::nullopt;
}

void Database::close() {
  // Statements are finalized first; otherwise close_v2 would keep the connection alive behind
  // them.
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Query Database::query(const std::string& sql) const {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return Query(it->second.get(), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    // A failed statement isn't cached; its code travels in the Query and comes out of step().
    return Query(nullptr, sqlite3_extended_errcode(db_));
  }
  return Query(statements_.emplace(sql, StatementPtr(s)).first->second.get(), SQLITE_OK);
}

// Success is SQLITE_DONE here, but SQLITE_OK from exec().
int Database::run(const std::string& sql) {
  Query q = query(sql);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
  }
  return rc;
}

std::optional<std::int64_t> Database::data_version() const {
  Query q = query("PRAGMA data_version");
  if (q.step() != SQLITE_ROW) return std::nullopt;
  return q.integer(0);
}

int Database::exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

Failure Database::engine(int rc) const {
  if (rc == SQLITE_CONSTRAINT_UNIQUE) return failure(error::kDuplicateKey);
  // Record pointers are chosen free; two records claiming one is damage.
  if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) return failure(error::kFileDamaged);
  // The low byte is the primary code. Both constraint codes above share one, so they have to be
  // tested before this.
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return failure(error::kDiskFull);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return failure(error::kAccessDenied);
    case SQLITE_NOTADB:
      return failure(error::kNotADataFile);
    case SQLITE_CORRUPT:
      return failure(error::kFileDamaged);
    default:
      break;
  }
  const char* message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return {error::kEngine, message ? message : sqlite3_errstr(rc)};
}

}  // namespace runtime::keyed
