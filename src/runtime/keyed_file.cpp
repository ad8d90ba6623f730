#include "runtime/keyed_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/keyed_check.h"
#include "runtime/keyed_cursor.h"
#include "runtime/keyed_rebuild.h"
#include "runtime/keyed_record.h"
#include "runtime/keyed_schema.h"
#include "runtime/sqlite_database.h"

// The keyed file's operations on top of its parts: the record codec
// (keyed_record), the layout in the database and its checks (keyed_schema),
// the engine's plumbing (sqlite_database), the position and read-ahead
// (keyed_cursor) and the rebuild and replacement of a file (keyed_rebuild).
namespace runtime {

using keyed::Failure;
using keyed::failure;
using keyed::Query;
using Position = keyed::Cursor::Position;

namespace {
constexpr int kCacheKibibytes = 32768;
}  // namespace

class KeyedFile::Impl {
 public:
  Impl(const FileDefinition& definition, std::span<std::byte> record, ErrorState& errors,
       const pc::Directory& directory)
      : def_(definition), record_(record), errors_(errors) {
    path_ = directory.resolve(definition.file_name);
    resolve_definition();
  }
  ~Impl() { close(); }

  // --- The file --------------------------------------------------------------
  // Open failures come in the order of their gravity for the caller: not
  // there (2), not ours (90), not ours to write (5: the program must not run
  // with a file whose every write would fail), damaged (92), and only then a
  // file whose keys alone are damaged (46, left open for build()).
  void open() {
    close();
    storage_ = keyed::link_target(path_);
    std::error_code ec;
    const auto status = std::filesystem::status(storage_, ec);
    if (status.type() == std::filesystem::file_type::not_found) return report(failure(error::kFileNotFound));
    if (auto f = db_.connect(storage_, SQLITE_OPEN_READWRITE)) {
      close();
      return report(*f);
    }
    std::optional<Failure> f = schema_->check_ours(db_);
    const bool index_missing = f && f->code == error::kRebuildKeys;
    if (!f || index_missing) f = check_writable();
    if (!f) {
      tune();
      const bool unchecked = schema_->lacks_record_checks(db_);
      f = keyed::check_storage(db_, *schema_, storage_, !unchecked);
      if (!f && index_missing) f = failure(error::kRebuildKeys);
      // Nothing is written to a file before it is known whole (or damaged in
      // its keys alone): a damaged one is left as it was. A file of the
      // earlier layout then gains its record checks; damage its records took
      // before this cannot be told, only damage from now on.
      if (!f || f->code == error::kRebuildKeys) {
        use_rollback_journal();
        if (unchecked) {
          if (auto g = schema_->add_record_checks(db_)) f = g;
        }
      }
    }
    if (f && f->code != error::kRebuildKeys) {
      close();
      return report(*f);
    }
    keys_valid_ = !f;
    reset_position();
    f ? report(*f) : errors_.clear();
  }

  void create() {
    close();
    storage_ = keyed::link_target(path_);
    std::error_code ec;
    if (!std::filesystem::is_directory(storage_.parent_path().empty() ? "." : storage_.parent_path(), ec))
      return report(failure(error::kFileNotFound));
    // The new file is made under a temporary name beside it and renamed into
    // place, so that a crash never leaves a half-made file under the real name.
    const std::filesystem::path temporary = keyed::temporary_path(storage_);
    std::optional<Failure> f = keyed::start_new_file(db_, *schema_, temporary);
    close();
    if (!f) f = keyed::move_into_place(temporary, storage_);
    if (f) {
      keyed::remove_database(temporary);
      return report(*f);
    }
    open();
  }

  // Keys made afresh from the records, and the result checked before it is
  // reported. Keys that cannot be mended in place (an index whose pages are
  // overwritten cannot even be dropped, and its lost pages stay unused) are
  // mended by writing the records, checked whole at open, into a new file,
  // which is open afterwards (the old one, should that fail).
  void build() {
    if (!db_.is_open()) return report(failure(error::kFileNotOpen));
    cursor_->drop_read_ahead();
    std::optional<Failure> f = keyed::rebuild_keys(db_, *schema_);
    if (!f) f = keyed::check_storage(db_, *schema_, storage_);
    else if (f->code == error::kFileDamaged) f = failure(error::kRebuildKeys);
    if (f && f->code == error::kRebuildKeys) {
      f = keyed::replace_with_new_file(db_, *schema_, storage_);
      open();
      if (!f && !errors_.ok()) f = Failure{errors_.code(), errors_.text()};
    }
    if (f) {
      report(*f);
    } else {
      errors_.clear();
      keys_valid_ = true;
    }
    reset_position();
  }

  void close() {
    db_.close();
    keys_valid_ = false;
    current_ = 0;
  }

  bool is_open() const { return db_.is_open(); }
  const std::filesystem::path& path() const { return path_; }

  void compact() {
    if (!usable()) return;
    // Renumber 1..n in file order: taking the records in ascending order, the
    // i-th record's new number i is always free (the ones before took 1..i-1,
    // the ones after have higher numbers than this one).
    transaction([&]() -> std::optional<Failure> {
      std::vector<std::int64_t> pointers;
      {
        Query q = db_.query("SELECT ptr FROM record ORDER BY ptr");
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) pointers.push_back(q.integer(0));
        if (rc != SQLITE_DONE) return db_.engine(rc);
      }
      for (std::size_t i = 0; i < pointers.size(); ++i) {
        const auto wanted = static_cast<std::int64_t>(i + 1);
        if (pointers[i] == wanted) continue;
        Query q = db_.query("UPDATE record SET ptr = ?1 WHERE ptr = ?2");
        q.bind(1, wanted);
        q.bind(2, pointers[i]);
        if (int rc = q.step(); rc != SQLITE_DONE) return db_.engine(rc);
      }
      if (int rc = db_.run("DELETE FROM free_pointer"); rc != SQLITE_DONE) return db_.engine(rc);
      return std::nullopt;
    });
    reset_position();
    if (!errors_.ok()) return;
    // Rebuilds every b-tree, the key indexes included, and gives the space back.
    if (int rc = db_.exec("VACUUM"); rc != SQLITE_OK) report(db_.engine(rc));
  }

  // --- Position --------------------------------------------------------------
  void set_edge(std::optional<std::size_t> key, Position::Kind kind) {
    if (!usable(key)) return;
    cursor_->set_edge(key, kind);
    current_ = 0;
    errors_.clear();
  }

  void set_at(std::optional<std::size_t> key, std::int64_t pointer, bool from_record) {
    if (!usable(key)) return;
    cursor_->set_at(key, pointer, from_record ? codec_->key_values(*key, record_) : std::vector<keyed::KeyValue>{});
    current_ = 0;
    errors_.clear();
  }

  // --- Reading ---------------------------------------------------------------
  void read_sequential(bool forward) {
    if (!usable()) return;
    current_ = 0;
    std::int64_t pointer = 0;
    if (auto f = cursor_->read(forward, pointer)) return report(*f);
    current_ = static_cast<RecordPointer>(pointer);
    errors_.clear();
  }

  // A file that is not open, or whose keys must be rebuilt, has no record to
  // read, so a loop until at_end() ends.
  bool at_end() { return !has_record(true); }
  bool at_start() { return !has_record(false); }

  void skip(long count) {
    if (!usable()) return;
    if (count == 0) return errors_.clear();
    if (auto f = cursor_->skip(count)) return report(*f);
    errors_.clear();
  }

  void get_by_key(std::size_t key) {
    if (!usable(key)) return;
    current_ = 0;
    const auto values = codec_->key_values(key, record_);
    Query q = db_.query(schema_->get_by_key_sql(key));
    for (std::size_t i = 0; i < values.size(); ++i) q.bind(static_cast<int>(i + 1), values[i]);
    finish_get(q);
  }

  void get_by_pointer(RecordPointer p) {
    if (!usable()) return;
    current_ = 0;
    Query q = db_.query("SELECT ptr, data, data_check FROM record WHERE ptr = ?1");
    q.bind(1, std::int64_t{p});
    finish_get(q);
  }

  // --- Writing ---------------------------------------------------------------
  void add() {
    if (!usable()) return;
    std::int64_t added = 0;
    transaction([&] { return insert(record_, added); });
    if (errors_.ok()) current_ = static_cast<RecordPointer>(added);
  }

  void add_all(std::span<const std::byte> records) {
    if (records.size() % record_.size() != 0) throw std::invalid_argument("not a whole number of records");
    if (!usable()) return;
    std::int64_t added = 0;
    transaction([&]() -> std::optional<Failure> {
      for (std::size_t at = 0; at < records.size(); at += record_.size())
        if (auto f = insert(records.subspan(at, record_.size()), added)) return f;
      return std::nullopt;
    });
    if (errors_.ok() && added != 0) current_ = static_cast<RecordPointer>(added);
  }

  void put() {
    if (!usable()) return;
    if (current_ == 0) return report(failure(error::kRecordNotAvailable));
    transaction([&]() -> std::optional<Failure> {
      Query q = db_.query(schema_->update_sql());
      schema_->bind_row(q, current_, record_);
      if (int rc = q.step(); rc != SQLITE_DONE) return db_.engine(rc);
      if (db_.changes() == 0) return failure(error::kRecordNotFound);
      return std::nullopt;
    });
  }

  void remove() {
    if (!usable()) return;
    if (current_ == 0) return report(failure(error::kRecordNotAvailable));
    transaction([&]() -> std::optional<Failure> {
      {
        Query q = db_.query("DELETE FROM record WHERE ptr = ?1");
        q.bind(1, std::int64_t{current_});
        if (int rc = q.step(); rc != SQLITE_DONE) return db_.engine(rc);
        if (db_.changes() == 0) return failure(error::kRecordNotFound);
      }
      Query q = db_.query("INSERT OR IGNORE INTO free_pointer(ptr) VALUES(?1)");
      q.bind(1, std::int64_t{current_});
      if (int rc = q.step(); rc != SQLITE_DONE) return db_.engine(rc);
      return std::nullopt;
    });
    if (errors_.ok()) current_ = 0;
  }

  RecordPointer pointer() const { return current_; }

  std::int64_t count() const {
    if (!db_.is_open()) return 0;
    Query q = db_.query("SELECT count(*) FROM record");
    return q.step() == SQLITE_ROW ? q.integer(0) : 0;
  }

  void clear(ClearTo to) { codec_->clear(record_, to); }

  std::int64_t version_elsewhere() const {
    if (!db_.is_open()) return 0;
    return db_.data_version().value_or(-1);
  }

 private:
  // The definition's codec (which refuses a definition that contradicts
  // itself), the layout it gives and the position over it.
  void resolve_definition() {
    codec_.emplace(def_, record_.size());
    schema_.emplace(*codec_);
    cursor_.emplace(db_, *schema_, record_);
  }

  // A file the station cannot write (a read-only file, or one whose header
  // allows reading only) is refused at open: 5.
  std::optional<Failure> check_writable() {
    if (db_.read_only()) return failure(error::kAccessDenied);
    if (int rc = db_.run("BEGIN IMMEDIATE"); rc != SQLITE_DONE) return db_.engine(rc);
    db_.run("ROLLBACK");
    return std::nullopt;
  }

  // Synchronous EXTRA (with the rollback journal below): a commit has reached
  // the file itself, synced, the journal deleted and the directory synced,
  // before the write is reported done.
  void tune() {
    for (const std::string& sql :
         {std::string("PRAGMA synchronous = EXTRA"), "PRAGMA cache_size = -" + std::to_string(kCacheKibibytes)}) {
      db_.exec(sql);
    }
  }

  // A rollback journal, deleted at every commit: once a write is reported
  // done nothing of it is left beside the file, so no damage to a journal or
  // log can take it back. (A write-ahead log held reported commits beside the
  // file until a checkpoint: one bit flipped in it, or the log cut short, and
  // the file opened whole at an earlier commit.) A file an earlier version
  // left in write-ahead mode keeps its commits and leaves that mode here,
  // unless a process of that version holds it open meanwhile.
  void use_rollback_journal() { db_.exec("PRAGMA journal_mode = DELETE"); }

  bool usable(std::optional<std::size_t> key = std::nullopt) {
    if (key && *key >= codec_->keys().size()) throw std::invalid_argument("no such key");
    if (!db_.is_open()) {
      report(failure(error::kFileNotOpen));
      return false;
    }
    if (!keys_valid_) {
      report(failure(error::kRebuildKeys));
      return false;
    }
    return true;
  }

  // Whether a read in that direction would find a record; errors count as
  // none (and leave the error state alone).
  bool has_record(bool forward) { return db_.is_open() && keys_valid_ && cursor_->has_record(forward); }

  // Copies the row's record into the buffer (columns ptr, data, data_check)
  // once it has shown itself intact.
  void finish_get(Query& q) {
    const int rc = q.step();
    if (rc == SQLITE_DONE) return report(failure(error::kRecordNotFound));
    if (rc != SQLITE_ROW) return report(db_.engine(rc));
    const auto data = q.blob(1);
    const std::int64_t pointer = q.integer(0);
    if (!schema_->intact(pointer, data, q.integer(2))) return report(failure(error::kFileDamaged));
    std::copy(data.begin(), data.end(), record_.begin());
    current_ = static_cast<RecordPointer>(pointer);
    errors_.clear();
  }

  // Inside a write: `data` as a new record at the lowest free pointer, which
  // goes into `added`.
  std::optional<Failure> insert(std::span<const std::byte> data, std::int64_t& added) {
    {
      Query q = db_.query(
          "SELECT coalesce((SELECT min(ptr) FROM free_pointer),"
          " (SELECT coalesce(max(ptr), 0) + 1 FROM record))");
      if (int rc = q.step(); rc != SQLITE_ROW) return db_.engine(rc);
      added = q.integer(0);
    }
    if (added > std::int64_t{INT32_MAX}) return failure(error::kDiskFull);
    {
      Query q = db_.query(schema_->insert_sql());
      schema_->bind_row(q, added, data);
      if (int rc = q.step(); rc != SQLITE_DONE) return db_.engine(rc);
    }
    Query q = db_.query("DELETE FROM free_pointer WHERE ptr = ?1");
    q.bind(1, added);
    if (int rc = q.step(); rc != SQLITE_DONE) return db_.engine(rc);
    return std::nullopt;
  }

  // One write: all of it or, on any failure, none of it.
  template <class Body>
  void transaction(Body&& body) {
    cursor_->drop_read_ahead();
    if (auto f = db_.transaction(std::forward<Body>(body))) return report(*f);
    errors_.clear();
  }

  void report(const Failure& f) { errors_.set(f.code, f.text); }

  void reset_position() {
    cursor_->reset();
    current_ = 0;
  }

  FileDefinition def_;
  std::span<std::byte> record_;
  ErrorState& errors_;
  std::filesystem::path path_;
  std::filesystem::path storage_;  // where the file is: path_, its links followed
  keyed::Database db_;
  std::optional<keyed::RecordCodec> codec_;
  std::optional<keyed::Schema> schema_;
  std::optional<keyed::Cursor> cursor_;
  bool keys_valid_ = false;
  RecordPointer current_ = 0;
};

KeyedFile::KeyedFile(const FileDefinition& definition, std::span<std::byte> record, ErrorState& errors,
                     pc::Directory directory)
    : impl_(std::make_unique<Impl>(definition, record, errors, directory)) {}
KeyedFile::~KeyedFile() = default;

void KeyedFile::open() { impl_->open(); }
void KeyedFile::create() { impl_->create(); }
void KeyedFile::build() { impl_->build(); }
void KeyedFile::close() { impl_->close(); }
bool KeyedFile::is_open() const { return impl_->is_open(); }
const std::filesystem::path& KeyedFile::path() const { return impl_->path(); }
void KeyedFile::compact() { impl_->compact(); }

void KeyedFile::set_to_start(KeyNumber key) { impl_->set_edge(key.index, Position::Kind::kStart); }
void KeyedFile::set_to_end(KeyNumber key) { impl_->set_edge(key.index, Position::Kind::kEnd); }
void KeyedFile::set_by_key(KeyNumber key) { impl_->set_at(key.index, 0, true); }
void KeyedFile::set_by_key(KeyNumber key, RecordPointer p) { impl_->set_at(key.index, p, true); }
void KeyedFile::set_to_start() { impl_->set_edge(std::nullopt, Position::Kind::kStart); }
void KeyedFile::set_to_end() { impl_->set_edge(std::nullopt, Position::Kind::kEnd); }
void KeyedFile::set_by_pointer(RecordPointer p) { impl_->set_at(std::nullopt, p, false); }
bool KeyedFile::at_end() const { return impl_->at_end(); }
bool KeyedFile::at_start() const { return impl_->at_start(); }

void KeyedFile::next() { impl_->read_sequential(true); }
void KeyedFile::previous() { impl_->read_sequential(false); }
void KeyedFile::skip(long count) { impl_->skip(count); }
void KeyedFile::get(KeyNumber key) { impl_->get_by_key(key.index); }
void KeyedFile::get(RecordPointer p) { impl_->get_by_pointer(p); }

void KeyedFile::add() { impl_->add(); }
void KeyedFile::add_all(std::span<const std::byte> records) { impl_->add_all(records); }
void KeyedFile::put() { impl_->put(); }
void KeyedFile::remove() { impl_->remove(); }

RecordPointer KeyedFile::pointer() const { return impl_->pointer(); }
std::int64_t KeyedFile::count() const { return impl_->count(); }
void KeyedFile::clear(ClearTo to) { impl_->clear(to); }
std::int64_t KeyedFile::version_elsewhere() const { return impl_->version_elsewhere(); }

}  // namespace runtime
