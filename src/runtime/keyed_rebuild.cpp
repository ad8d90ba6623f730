#include "runtime/keyed_rebuild.h"

#include <string>
#include <string_view>
#include <system_error>

#include "runtime/keyed_file.h"

namespace runtime::keyed {
namespace {

constexpr int kMostLinks = 40;  // as the system's own limit

using Rows = std::vector<std::pair<std::int64_t, std::vector<std::byte>>>;

// Every record with its pointer, in pointer order, read from the records
// alone (no key index is touched); a record that disagrees with its check is
// damage (the rebuild writes each record's check afresh from the bytes it
// read, so checks are kept, never made to fit damaged bytes).
std::optional<Failure> read_rows(Database& db, const Schema& schema, Rows& rows) {
  Query q = db.query("SELECT ptr, data, data_check FROM record NOT INDEXED ORDER BY ptr");
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    const auto data = q.blob(1);
    const std::int64_t ptr = q.integer(0);
    if (!schema.intact(ptr, data, q.integer(2)) || (!rows.empty() && ptr <= rows.back().first))
      return failure(error::kFileDamaged);
    rows.emplace_back(ptr, std::vector<std::byte>(data.begin(), data.end()));
  }
  if (rc != SQLITE_DONE) return db.engine(rc);
  return std::nullopt;
}

// Writes the rows with key columns computed from their bytes, by the
// schema's insert or update statement; their pointers go to `pointers`.
std::optional<Failure> write_rows(Database& db, const Schema& schema, const std::string& sql, const Rows& rows,
                                  std::vector<std::int64_t>& pointers) {
  for (const auto& [ptr, data] : rows) {
    Query q = db.query(sql);
    schema.bind_row(q, ptr, data);
    if (int rc = q.step(); rc != SQLITE_DONE) return db.engine(rc);
    pointers.push_back(ptr);
  }
  return std::nullopt;
}

// The pointers below the highest record that no record holds are the free
// ones (a removed last record's pointer is reused by the next add anyway).
std::optional<Failure> refill_free_pointers(Database& db, const std::vector<std::int64_t>& pointers) {
  if (int rc = db.run("DELETE FROM free_pointer"); rc != SQLITE_DONE) return db.engine(rc);
  std::int64_t expected = 1;
  for (std::int64_t p : pointers) {
    for (; expected < p; ++expected) {
      Query q = db.query("INSERT INTO free_pointer(ptr) VALUES(?1)");
      q.bind(1, expected);
      if (int rc = q.step(); rc != SQLITE_DONE) return db.engine(rc);
    }
    expected = p + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> rebuild_keys(Database& db, const Schema& schema) {
  return db.transaction([&]() -> std::optional<Failure> {
    const std::size_t keys = schema.codec().keys().size();
    for (std::size_t k = 0; k < keys; ++k) {
      if (int rc = db.run("DROP INDEX IF EXISTS " + schema.index_name(k)); rc != SQLITE_DONE) return db.engine(rc);
    }
    Rows rows;
    std::vector<std::int64_t> pointers;
    if (auto f = read_rows(db, schema, rows)) return f;
    if (auto f = write_rows(db, schema, schema.update_sql(), rows, pointers)) return f;
    for (std::size_t k = 0; k < keys; ++k) {
      if (int rc = db.run(schema.index_sql(k)); rc != SQLITE_DONE) return db.engine(rc);
    }
    return refill_free_pointers(db, pointers);
  });
}

std::filesystem::path link_target(std::filesystem::path file) {
  for (int hops = 0; hops < kMostLinks; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) return file;
    const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
    if (ec) return file;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return file;  // a loop of links: opening it fails as the system says
}

std::filesystem::path temporary_path(const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary += kNewFileSuffix;
  return temporary;
}

std::optional<Failure> start_new_file(Database& db, const Schema& schema, const std::filesystem::path& file) {
  remove_database(file);
  std::optional<Failure> f = db.connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!f) f = schema.write(db);
  return f;
}

std::optional<Failure> replace_with_new_file(Database& db, const Schema& schema, const std::filesystem::path& file) {
  Rows rows;
  std::optional<Failure> f = read_rows(db, schema, rows);
  db.close();
  if (f) return f;
  const std::filesystem::path temporary = temporary_path(file);
  f = start_new_file(db, schema, temporary);
  if (!f) {
    f = db.transaction([&]() -> std::optional<Failure> {
      std::vector<std::int64_t> pointers;
      if (auto g = write_rows(db, schema, schema.insert_sql(), rows, pointers)) return g;
      return refill_free_pointers(db, pointers);
    });
  }
  db.close();
  if (!f) f = move_into_place(temporary, file);
  if (f) remove_database(temporary);
  return f;
}

std::optional<Failure> move_into_place(const std::filesystem::path& made, const std::filesystem::path& file) {
  std::error_code ec;
  for (const std::string_view suffix : kEngineSuffixes) {
    auto p = file;
    p += suffix;
    std::filesystem::remove(p, ec);
  }
  std::filesystem::rename(made, file, ec);
  if (ec) return failure(error::kAccessDenied);
  return std::nullopt;
}

void remove_database(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  for (const std::string_view suffix : kEngineSuffixes) {
    auto p = file;
    p += suffix;
    std::filesystem::remove(p, ec);
  }
}

}  // namespace runtime::keyed
