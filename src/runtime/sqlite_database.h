#pragma once
// The storage engine's plumbing for the keyed files: one connection with its
// prepared statements kept, runs of a statement, transactions, and the
// engine's result codes as our error codes.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/error_state.h"
#include "runtime/keyed_record.h"

namespace runtime::keyed {

struct Failure {
  int code;
  std::string text;
};

// A failure with the code's own text.
Failure failure(int code);

// One run of a cached statement; resetting it at the end ends its read
// transaction, so that no snapshot is held between operations. A statement
// that could not be prepared runs as a failure with the preparation's code.
class Query {
 public:
  Query(sqlite3_stmt* s, int prepare_rc) : s_(s), prepare_rc_(prepare_rc) {}
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void bind(int i, std::int64_t v);
  void bind(int i, std::span<const std::byte> blob);  // never NULL, even when empty
  void bind(int i, const KeyValue& v);
  void bind_text(int i, std::string_view text);
  int step() { return s_ ? sqlite3_step(s_) : prepare_rc_; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(s_, column); }
  std::span<const std::byte> blob(int column) const;
  std::string text(int column) const;
  KeyValue value(int column) const;

 private:
  sqlite3_stmt* s_;
  int prepare_rc_;
};

class Database {
 public:
  Database() = default;
  ~Database() { close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Connects with the engine's defaults for a file from elsewhere made safe
  // (nothing of the file's own runs, the schema cannot be written behind
  // the engine's back). A name is taken as it stands, never as a URI.
  std::optional<Failure> connect(const std::filesystem::path& file, int flags);
  void close();
  bool is_open() const { return db_ != nullptr; }
  // The engine opened the file for reading only (the system refused writing).
  bool read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

  // A run of the statement, prepared once per connection and kept.
  Query query(const std::string& sql) const;
  // Runs the statement to its end; the last result code.
  int run(const std::string& sql);
  // sqlite3_exec, for what takes no parameters (pragmas, VACUUM).
  int exec(const std::string& sql);
  int changes() const { return sqlite3_changes(db_); }
  // PRAGMA data_version: a value that differs from an earlier reading on
  // this connection when another connection has committed in between (this
  // connection's own commits leave it as it was); none when it cannot be read.
  std::optional<std::int64_t> data_version() const;

  // BEGIN IMMEDIATE, the body, COMMIT; on any failure the whole of it is
  // rolled back and the failure returned.
  template <class Body>
  std::optional<Failure> transaction(Body&& body) {
    if (int rc = run("BEGIN IMMEDIATE"); rc != SQLITE_DONE) return engine(rc);
    std::optional<Failure> f = body();
    if (!f) {
      if (int rc = run("COMMIT"); rc != SQLITE_DONE) f = engine(rc);
    }
    if (f && !sqlite3_get_autocommit(db_)) run("ROLLBACK");
    return f;
  }

  // The engine's result code as our error code and text.
  Failure engine(int rc) const;
  // Forgets the prepared statements (after the schema changed).
  void forget_statements() { statements_.clear(); }

 private:
  struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

  sqlite3* db_ = nullptr;
  mutable std::unordered_map<std::string, StatementPtr> statements_;
};

}  // namespace runtime::keyed
