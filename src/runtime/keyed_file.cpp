#include "runtime/keyed_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/packed_decimal.h"

namespace runtime {
namespace {

// Marks a database as one of our data files (header field application_id).
constexpr int kApplicationId = 0x4B53544C;
constexpr int kBusyMilliseconds = 5000;
constexpr int kCacheKibibytes = 32768;

// A key column's value: integers by value, character fields as their bytes.
using KeyValue = std::variant<std::int64_t, std::string>;

struct Failure {
  int code;
  std::string text;
};

Failure failure(int code) { return {code, std::string(error::text(code))}; }

bool is_integer(FieldType type) { return type != FieldType::kChar; }

std::size_t integer_length(FieldType type) {
  switch (type) {
    case FieldType::kInt8:
    case FieldType::kUInt8:
      return 1;
    case FieldType::kInt16:
    case FieldType::kUInt16:
      return 2;
    case FieldType::kInt32:
    case FieldType::kUInt32:
      return 4;
    default:
      return 0;
  }
}

bool is_signed(FieldType type) {
  return type == FieldType::kInt8 || type == FieldType::kInt16 || type == FieldType::kInt32;
}

std::int64_t read_integer(const FieldDefinition& f, std::span<const std::byte> record) {
  auto bytes = record.subspan(f.offset, f.length);
  if (f.type == FieldType::kPacked) return packed_to_int(bytes);
  std::uint64_t u = 0;
  for (std::size_t i = f.length; i-- > 0;) u = (u << 8) | static_cast<std::uint64_t>(bytes[i]);
  if (is_signed(f.type) && f.length < 8 && (u >> (8 * f.length - 1)) != 0) {
    u |= ~std::uint64_t{0} << (8 * f.length);  // sign extension
  }
  return static_cast<std::int64_t>(u);
}

void write_integer(const FieldDefinition& f, std::int64_t value, std::span<std::byte> record) {
  auto bytes = record.subspan(f.offset, f.length);
  if (f.type == FieldType::kPacked) return int_to_packed(value, bytes);
  auto u = static_cast<std::uint64_t>(value);
  for (auto& b : bytes) {
    b = static_cast<std::byte>(u & 0xFFu);
    u >>= 8;
  }
}

std::int64_t lowest_value(const FieldDefinition& f) {
  if (f.type == FieldType::kPacked) return -packed_max(f.length);
  return is_signed(f.type) ? -(std::int64_t{1} << (8 * f.length - 1)) : 0;
}

std::int64_t highest_value(const FieldDefinition& f) {
  if (f.type == FieldType::kPacked) return packed_max(f.length);
  return is_signed(f.type) ? (std::int64_t{1} << (8 * f.length - 1)) - 1
                           : (std::int64_t{1} << (8 * f.length)) - 1;
}

// A key component as stored and compared: integers by value; characters
// without trailing blanks (or NULs, which the lowest value is made of) and,
// for a key that ignores case, with ASCII letters in capitals. So blank padding
// never decides equality, and the lowest value (no characters) sorts first.
KeyValue component_value(const FieldDefinition& f, bool ignore_case, std::span<const std::byte> record) {
  if (is_integer(f.type)) return read_integer(f, record);
  std::string s(reinterpret_cast<const char*>(record.data() + f.offset), f.length);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  if (ignore_case) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// One run of a cached statement; resetting it at the end ends its read
// transaction, so that no snapshot is held between operations. A statement
// that could not be prepared runs as a failure with the preparation's code.
class Query {
 public:
  Query(sqlite3_stmt* s, int prepare_rc) : s_(s), prepare_rc_(prepare_rc) {}
  ~Query() {
    if (!s_) return;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void bind(int i, std::int64_t v) {
    if (s_) sqlite3_bind_int64(s_, i, v);
  }
  void bind(int i, std::span<const std::byte> blob) {
    // A zero-length blob must still be a blob, never NULL.
    static constexpr std::byte kNothing{};
    if (s_) sqlite3_bind_blob64(s_, i, blob.empty() ? &kNothing : blob.data(), blob.size(), SQLITE_TRANSIENT);
  }
  void bind(int i, const KeyValue& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return bind(i, *n);
    const auto& s = std::get<std::string>(v);
    bind(i, std::as_bytes(std::span(s.data(), s.size())));
  }
  int step() { return s_ ? sqlite3_step(s_) : prepare_rc_; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(s_, column); }
  std::span<const std::byte> blob(int column) const {
    const void* p = sqlite3_column_blob(s_, column);
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s_, column));
    return {static_cast<const std::byte*>(p), p ? n : 0};
  }
  std::string text(int column) const {
    const auto* p = sqlite3_column_text(s_, column);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }
  KeyValue value(int column) const {
    if (sqlite3_column_type(s_, column) == SQLITE_INTEGER) return integer(column);
    auto b = blob(column);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }

 private:
  sqlite3_stmt* s_;
  int prepare_rc_;
};

}  // namespace

class KeyedFile::Impl {
 public:
  struct Position {
    enum class Kind : std::uint8_t { kStart, kEnd, kAt, kOn };
    std::optional<std::size_t> key;  // nullopt: file order
    Kind kind = Kind::kStart;
    std::vector<KeyValue> values;  // the point's key columns (key order only)
    std::int64_t ptr = 0;
  };

  Impl(const FileDefinition& definition, std::span<std::byte> record, ErrorState& errors,
       const pc::Directory& directory)
      : def_(definition), record_(record), errors_(errors) {
    path_ = directory.resolve(definition.file_name);
    resolve_definition();
  }
  ~Impl() { close(); }

  // --- The file --------------------------------------------------------------
  void open() {
    close();
    std::error_code ec;
    const auto status = std::filesystem::status(path_, ec);
    if (status.type() == std::filesystem::file_type::not_found) return report(failure(error::kFileNotFound));
    if (auto f = connect(path_, SQLITE_OPEN_READWRITE)) {
      close();
      return report(*f);
    }
    std::optional<Failure> f = check_ours();
    if (!f) f = configure();
    if (!f) f = check_storage();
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
    // The new file is made under a temporary name and renamed into place, so
    // that a crash never leaves a half-made file under the real name.
    const std::filesystem::path temporary = temporary_path();
    std::optional<Failure> f = connect_new_file(temporary);
    close();
    if (!f) f = move_into_place(temporary);
    if (f) {
      remove_database(temporary);
      return report(*f);
    }
    open();
  }

  void build() {
    if (!db_) return report(failure(error::kFileNotOpen));
    transaction([&]() -> std::optional<Failure> {
      for (std::size_t k = 0; k < keys_.size(); ++k) {
        const std::string drop = "DROP INDEX IF EXISTS key_" + std::to_string(k);
        if (int rc = run(drop); rc != SQLITE_DONE) return engine(rc);
      }
      Rows rows;
      std::vector<std::int64_t> pointers;
      if (auto f = read_rows(rows)) return f;
      if (auto f = write_rows(update_sql(), rows, pointers)) return f;
      for (std::size_t k = 0; k < keys_.size(); ++k) {
        if (int rc = run(index_sql(k)); rc != SQLITE_DONE) return engine(rc);
      }
      return refill_free_pointers(pointers);
    });
    // An index whose pages are overwritten cannot even be dropped; the
    // records, which can still be read, then go into a new file.
    if (errors_.code() == error::kFileDamaged) build_new_file();
    if (errors_.ok()) keys_valid_ = true;
    reset_position();
  }

  void close() {
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    keys_valid_ = false;
    current_ = 0;
  }

  bool is_open() const { return db_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }

  void compact() {
    if (!usable()) return;
    // Renumber 1..n in file order: taking the records in ascending order, the
    // i-th record's new number i is always free (the ones before took 1..i-1,
    // the ones after have higher numbers than this one).
    transaction([&]() -> std::optional<Failure> {
      std::vector<std::int64_t> pointers;
      if (auto f = all_pointers(pointers)) return f;
      for (std::size_t i = 0; i < pointers.size(); ++i) {
        const auto wanted = static_cast<std::int64_t>(i + 1);
        if (pointers[i] == wanted) continue;
        Query q = query("UPDATE record SET ptr = ?1 WHERE ptr = ?2");
        q.bind(1, wanted);
        q.bind(2, pointers[i]);
        if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
      }
      if (int rc = run("DELETE FROM free_pointer"); rc != SQLITE_DONE) return engine(rc);
      return std::nullopt;
    });
    reset_position();
    if (!errors_.ok()) return;
    // Rebuilds every b-tree, the key indexes included, and gives the space back.
    if (int rc = sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr); rc != SQLITE_OK) report(engine(rc));
  }

  // --- Position --------------------------------------------------------------
  void set_edge(std::optional<std::size_t> key, Position::Kind kind) {
    if (!usable(key)) return;
    drop_read_ahead();
    position_ = Position{key, kind, {}, 0};
    current_ = 0;
    errors_.clear();
  }

  void set_at(std::optional<std::size_t> key, std::int64_t pointer, bool from_record) {
    if (!usable(key)) return;
    drop_read_ahead();
    position_ = Position{key, Position::Kind::kAt,
                         from_record ? key_of_record(*key) : std::vector<KeyValue>{}, pointer};
    current_ = 0;
    errors_.clear();
  }

  // --- Reading ---------------------------------------------------------------
  // Reads go through a read-ahead of the records following the point in the
  // direction read: one query for a batch (a browse page at first, larger
  // batches on a long pass) instead of one per record. Any other operation of
  // this object drops it, so its own writes are always seen at once; writes of
  // others are seen from the next batch on (each batch is one consistent view).
  void read_sequential(bool forward) {
    if (!usable()) return;
    current_ = 0;
    if (!fill_read_ahead(forward)) return;
    if (read_ahead_.empty()) {
      // Past the last record the point is at the end, so that previous()
      // reads the last record (and next() after a failed previous() the first).
      position_ = Position{position_.key, forward ? Position::Kind::kEnd : Position::Kind::kStart, {}, 0};
      drop_read_ahead();
      return report(failure(error::kRecordNotAvailable));
    }
    ReadAhead& ra = read_ahead_;
    const std::size_t i = ra.next++;
    const std::size_t width = ra.keys.size() / ra.pointers.size();
    std::copy_n(ra.records.begin() + static_cast<std::ptrdiff_t>(i * record_.size()), record_.size(),
                record_.begin());
    position_.kind = Position::Kind::kOn;
    position_.ptr = ra.pointers[i];
    position_.values.assign(ra.keys.begin() + static_cast<std::ptrdiff_t>(i * width),
                            ra.keys.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
    current_ = static_cast<RecordPointer>(position_.ptr);
    errors_.clear();
  }

  // A file that is not open, or whose keys must be rebuilt, has no record to
  // read, so a loop until at_end() ends.
  bool at_end() { return !has_record(true); }
  bool at_start() { return !has_record(false); }

  void skip(long count) {
    if (!usable()) return;
    if (count == 0) return errors_.clear();
    const bool forward = count > 0;
    const std::int64_t offset = (forward ? std::int64_t{count} : -std::int64_t{count}) - 1;
    drop_read_ahead();
    Query q = query(read_sql(forward));
    int rc = SQLITE_DONE;
    if (q_bind_position(q, forward, 1, offset)) rc = q.step();
    if (rc == SQLITE_ROW) {
      position_.kind = Position::Kind::kOn;
      position_.ptr = q.integer(0);
      position_.values.clear();
      append_row_key(q, position_.values);
      return errors_.clear();
    }
    if (rc != SQLITE_DONE) return report(engine(rc));
    // Fewer records than asked: all of them are passed over.
    position_ = Position{position_.key, forward ? Position::Kind::kEnd : Position::Kind::kStart, {}, 0};
    report(failure(error::kRecordNotAvailable));
  }

  void get_by_key(std::size_t key) {
    if (!usable(key)) return;
    current_ = 0;
    const auto values = key_of_record(key);
    Query q = query(get_by_key_sql(key));
    for (std::size_t i = 0; i < values.size(); ++i) q.bind(static_cast<int>(i + 1), values[i]);
    finish_get(q);
  }

  void get_by_pointer(RecordPointer p) {
    if (!usable()) return;
    current_ = 0;
    Query q = query("SELECT ptr, data FROM record WHERE ptr = ?1");
    q.bind(1, std::int64_t{p});
    finish_get(q);
  }

  // --- Writing ---------------------------------------------------------------
  void add() {
    if (!usable()) return;
    std::int64_t added = 0;
    transaction([&]() -> std::optional<Failure> {
      {
        Query q = query(
            "SELECT coalesce((SELECT min(ptr) FROM free_pointer),"
            " (SELECT coalesce(max(ptr), 0) + 1 FROM record))");
        if (int rc = q.step(); rc != SQLITE_ROW) return engine(rc);
        added = q.integer(0);
      }
      if (added > std::int64_t{INT32_MAX}) return failure(error::kDiskFull);
      {
        Query q = query(insert_sql());
        bind_record(q, added);
        if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
      }
      Query q = query("DELETE FROM free_pointer WHERE ptr = ?1");
      q.bind(1, added);
      if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
      return std::nullopt;
    });
    if (errors_.ok()) current_ = static_cast<RecordPointer>(added);
  }

  void put() {
    if (!usable()) return;
    if (current_ == 0) return report(failure(error::kRecordNotAvailable));
    transaction([&]() -> std::optional<Failure> {
      Query q = query(update_sql());
      bind_record(q, current_);
      if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
      if (sqlite3_changes(db_) == 0) return failure(error::kRecordNotFound);
      return std::nullopt;
    });
  }

  void remove() {
    if (!usable()) return;
    if (current_ == 0) return report(failure(error::kRecordNotAvailable));
    transaction([&]() -> std::optional<Failure> {
      {
        Query q = query("DELETE FROM record WHERE ptr = ?1");
        q.bind(1, std::int64_t{current_});
        if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
        if (sqlite3_changes(db_) == 0) return failure(error::kRecordNotFound);
      }
      Query q = query("INSERT OR IGNORE INTO free_pointer(ptr) VALUES(?1)");
      q.bind(1, std::int64_t{current_});
      if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
      return std::nullopt;
    });
    if (errors_.ok()) current_ = 0;
  }

  RecordPointer pointer() const { return current_; }

  std::int64_t count() const {
    if (!db_) return 0;
    Query q = query("SELECT count(*) FROM record");
    return q.step() == SQLITE_ROW ? q.integer(0) : 0;
  }

  void clear(ClearTo to) {
    const auto fill = to == ClearTo::kBlank    ? std::byte{' '}
                      : to == ClearTo::kLowest ? std::byte{0}
                                               : std::byte{0xFF};
    std::fill(record_.begin(), record_.end(), fill);
    for (const auto& f : def_.fields) {
      if (!is_integer(f.type)) continue;
      const std::int64_t v = to == ClearTo::kBlank    ? 0
                             : to == ClearTo::kLowest ? lowest_value(f)
                                                      : highest_value(f);
      write_integer(f, v, record_);
    }
  }

  void limit_size(std::int64_t bytes) {
    if (!db_) return report(failure(error::kFileNotOpen));
    std::int64_t page_size = 4096;
    {
      Query q = query("PRAGMA page_size");
      if (q.step() == SQLITE_ROW) page_size = q.integer(0);
    }
    const std::int64_t pages = bytes > 0 ? std::max<std::int64_t>(1, bytes / page_size) : 0xFFFFFFFE;
    // An integer of our own: pragmas take no bound parameters.
    const std::string sql = "PRAGMA max_page_count = " + std::to_string(pages);
    sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    errors_.clear();
  }

 private:
  static constexpr std::int64_t kFirstReadAhead = 16;  // a browse page and the look past it
  static constexpr std::int64_t kLongestReadAhead = 1024;
  // Records read ahead, nearest first, kept flat (records back to back, each
  // one's key columns likewise) so that a long pass allocates almost nothing.
  struct ReadAhead {
    bool forward = true;
    std::optional<std::size_t> key;
    std::vector<std::int64_t> pointers;
    std::vector<std::byte> records;
    std::vector<KeyValue> keys;
    std::size_t next = 0;  // index of the nearest record not yet read
    std::int64_t batch = kFirstReadAhead;

    bool empty() const { return next == pointers.size(); }
    void clear() {  // keeps the storage for the next batch
      pointers.clear();
      records.clear();
      keys.clear();
      next = 0;
    }
  };

  struct ResolvedKey {
    std::vector<const FieldDefinition*> components;
    bool duplicates;
    bool ignore_case;
  };

  // --- Definition ------------------------------------------------------------
  void resolve_definition() {
    if (record_.size() != def_.record_size)
      throw std::invalid_argument("record buffer size differs from the definition");
    for (const auto& f : def_.fields) {
      if (f.length == 0 || f.offset + f.length > def_.record_size)
        throw std::invalid_argument("field outside the record: " + std::string(f.name));
      const std::size_t want = integer_length(f.type);
      if (want != 0 && f.length != want)
        throw std::invalid_argument("integer field of a wrong length: " + std::string(f.name));
      if (f.type == FieldType::kPacked && f.length > 9)
        throw std::invalid_argument("packed field too long: " + std::string(f.name));
    }
    for (const auto& k : def_.keys) {
      if (k.components.empty()) throw std::invalid_argument("key without components: " + std::string(k.name));
      ResolvedKey rk{{}, k.duplicates, k.ignore_case};
      for (const auto& name : k.components) {
        auto it = std::find_if(def_.fields.begin(), def_.fields.end(),
                               [&](const auto& f) { return f.name == name; });
        if (it == def_.fields.end())
          throw std::invalid_argument("key component is no field: " + std::string(name));
        rk.components.push_back(&*it);
      }
      keys_.push_back(std::move(rk));
    }
  }

  // What decides the stored form: the record size and every key component.
  // Field names and fields outside keys may change without making old files
  // foreign.
  std::string fingerprint() const {
    std::string s = "record " + std::to_string(def_.record_size);
    for (const auto& k : keys_) {
      s += k.duplicates ? "; key duplicates" : "; key unique";
      s += k.ignore_case ? " ignore-case" : " exact";
      for (const auto* f : k.components) {
        s += " " + std::to_string(f->offset) + ":" + std::to_string(static_cast<int>(f->type)) + ":" +
             std::to_string(f->length);
      }
    }
    return s;
  }

  static std::string column(std::size_t key, std::size_t component) {
    return "k" + std::to_string(key) + "_" + std::to_string(component);
  }

  std::string key_columns(std::size_t key) const {
    std::string s;
    for (std::size_t c = 0; c < keys_[key].components.size(); ++c) s += (c ? ", " : "") + column(key, c);
    return s;
  }

  std::string table_sql() const {
    std::string s = "CREATE TABLE record(ptr INTEGER PRIMARY KEY, data BLOB NOT NULL";
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      for (std::size_t c = 0; c < keys_[k].components.size(); ++c) {
        s += ", " + column(k, c) + (is_integer(keys_[k].components[c]->type) ? " INTEGER" : " BLOB") +
             " NOT NULL";
      }
    }
    return s + ")";
  }

  // Keys with duplicates carry the record pointer as their last column: equal
  // values stay in record pointer order, and a position (value, pointer) is one
  // seek.
  std::string index_sql(std::size_t key) const {
    const std::string name = "key_" + std::to_string(key);
    if (keys_[key].duplicates) return "CREATE INDEX " + name + " ON record(" + key_columns(key) + ", ptr)";
    return "CREATE UNIQUE INDEX " + name + " ON record(" + key_columns(key) + ")";
  }

  static constexpr const char* kMetaSql = "CREATE TABLE meta(definition TEXT NOT NULL)";
  static constexpr const char* kFreeSql = "CREATE TABLE free_pointer(ptr INTEGER PRIMARY KEY)";

  std::string insert_sql() const {
    std::string names = "ptr, data", params = "?1, ?2";
    int n = 3;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      for (std::size_t c = 0; c < keys_[k].components.size(); ++c) {
        names += ", " + column(k, c);
        params += ", ?" + std::to_string(n++);
      }
    }
    return "INSERT INTO record(" + names + ") VALUES(" + params + ")";
  }

  std::string update_sql() const {
    std::string s = "UPDATE record SET data = ?2";
    int n = 3;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      for (std::size_t c = 0; c < keys_[k].components.size(); ++c)
        s += ", " + column(k, c) + " = ?" + std::to_string(n++);
    }
    return s + " WHERE ptr = ?1";
  }

  std::string get_by_key_sql(std::size_t key) const {
    std::string s = "SELECT ptr, data FROM record WHERE ";
    for (std::size_t c = 0; c < keys_[key].components.size(); ++c) {
      s += (c ? " AND " : "") + column(key, c) + " = ?" + std::to_string(c + 1);
    }
    return s + " ORDER BY " + key_columns(key) + ", ptr LIMIT 1";
  }

  // The records after the point towards the read's direction, nearest first,
  // as many as the limit from the offset on. Columns: ptr, data, then the
  // order's key columns.
  std::string read_sql(bool forward) const {
    std::vector<std::string> order;
    if (position_.key) {
      for (std::size_t c = 0; c < keys_[*position_.key].components.size(); ++c)
        order.push_back(column(*position_.key, c));
    }
    order.emplace_back("ptr");
    const auto list = [&](const char* suffix) {
      std::string s;
      for (const auto& col : order) s += (s.empty() ? "" : ", ") + col + suffix;
      return s;
    };
    std::string s = "SELECT ptr, data";
    if (position_.key) s += ", " + key_columns(*position_.key);
    s += " FROM record";
    const auto kind = position_.kind;
    std::size_t params = 0;
    if (kind == Position::Kind::kAt || kind == Position::Kind::kOn) {
      // At a place the record there is included, on a record it is passed.
      const bool inclusive = kind == Position::Kind::kAt;
      const char* compare = forward ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<");
      params = order.size();
      s += " WHERE (" + list("") + ") " + compare + " (";
      for (std::size_t i = 1; i <= params; ++i) s += (i > 1 ? ", ?" : "?") + std::to_string(i);
      s += ")";
    }
    s += " ORDER BY " + list(forward ? "" : " DESC");
    return s + " LIMIT ?" + std::to_string(params + 1) + " OFFSET ?" + std::to_string(params + 2);
  }

  // Binds the position, limit and offset; false when the position is at the
  // end the read goes towards (nothing can come).
  bool q_bind_position(Query& q, bool forward, std::int64_t limit, std::int64_t offset) const {
    const auto kind = position_.kind;
    if ((forward && kind == Position::Kind::kEnd) || (!forward && kind == Position::Kind::kStart))
      return false;
    int n = 1;
    if (kind == Position::Kind::kAt || kind == Position::Kind::kOn) {
      if (position_.key) {
        for (const auto& v : position_.values) q.bind(n++, v);
      }
      q.bind(n++, position_.ptr);
    }
    q.bind(n, limit);
    q.bind(n + 1, offset);
    return true;
  }

  // Whether a read in that direction would find a record; errors count as
  // none (and leave the error state alone).
  bool has_record(bool forward) {
    if (!db_ || !keys_valid_) return false;
    if (read_ahead_.forward == forward && !read_ahead_.empty()) return true;
    ErrorState kept = errors_;
    const bool found = fill_read_ahead(forward) && !read_ahead_.empty();
    errors_ = kept;
    return found;
  }

  // Makes the read-ahead hold the records after the point in that direction,
  // unless it already does; empty when there are none. False on an error.
  bool fill_read_ahead(bool forward) {
    if (read_ahead_.forward != forward || read_ahead_.key != position_.key) drop_read_ahead();
    read_ahead_.forward = forward;
    read_ahead_.key = position_.key;
    if (!read_ahead_.empty()) return true;
    read_ahead_.clear();
    Query q = query(read_sql(forward));
    if (!q_bind_position(q, forward, read_ahead_.batch, 0)) return true;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      const auto data = q.blob(1);
      if (data.size() != record_.size()) {
        drop_read_ahead();
        report(failure(error::kFileDamaged));
        return false;
      }
      read_ahead_.pointers.push_back(q.integer(0));
      read_ahead_.records.insert(read_ahead_.records.end(), data.begin(), data.end());
      append_row_key(q, read_ahead_.keys);
    }
    if (rc != SQLITE_DONE) {
      drop_read_ahead();
      report(engine(rc));
      return false;
    }
    // Fewer rows than asked means the end as of this view; once they are read
    // the next look asks again, so records added at the end meanwhile come too.
    read_ahead_.batch = std::min<std::int64_t>(read_ahead_.batch * 4, kLongestReadAhead);
    return true;
  }

  void drop_read_ahead() {
    read_ahead_.clear();
    read_ahead_.batch = kFirstReadAhead;
  }

  std::vector<KeyValue> key_of_record(std::size_t key) const {
    std::vector<KeyValue> values;
    for (const auto* f : keys_[key].components)
      values.push_back(component_value(*f, keys_[key].ignore_case, record_));
    return values;
  }

  // Appends the row's key columns of the position's order (none in file order).
  void append_row_key(const Query& q, std::vector<KeyValue>& values) const {
    if (!position_.key) return;
    for (std::size_t c = 0; c < keys_[*position_.key].components.size(); ++c)
      values.push_back(q.value(static_cast<int>(c + 2)));
  }

  // Binds a record's pointer, bytes and key columns (insert_sql, update_sql).
  void bind_row(Query& q, std::int64_t pointer, std::span<const std::byte> data) const {
    q.bind(1, pointer);
    q.bind(2, data);
    int n = 3;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      for (const auto* f : keys_[k].components) q.bind(n++, component_value(*f, keys_[k].ignore_case, data));
    }
  }
  void bind_record(Query& q, std::int64_t pointer) const { bind_row(q, pointer, record_); }

  // Copies the row's record into the buffer (columns ptr, data).
  std::optional<Failure> load(const Query& q) {
    const auto data = q.blob(1);
    if (data.size() != record_.size()) return failure(error::kFileDamaged);
    std::copy(data.begin(), data.end(), record_.begin());
    return std::nullopt;
  }

  void finish_get(Query& q) {
    const int rc = q.step();
    if (rc == SQLITE_DONE) return report(failure(error::kRecordNotFound));
    if (rc != SQLITE_ROW) return report(engine(rc));
    if (auto f = load(q)) return report(*f);
    current_ = static_cast<RecordPointer>(q.integer(0));
    errors_.clear();
  }

  // --- Opening ---------------------------------------------------------------
  std::optional<Failure> connect(const std::filesystem::path& file, int flags) {
    sqlite3* db = nullptr;
    // Not a URI: the name is taken as it stands.
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      Failure f = (rc & 0xFF) == SQLITE_CANTOPEN ? failure(error::kAccessDenied)
                                                 : Failure{error::kEngine, sqlite3_errstr(rc)};
      sqlite3_close_v2(db);
      return f;
    }
    db_ = db;
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
    // A file from elsewhere must not get to run anything of its own, nor can
    // our connection write into the schema behind the engine's back.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    return std::nullopt;
  }

  std::optional<Failure> write_schema() {
    auto f = transaction_body([&]() -> std::optional<Failure> {
      const std::string app = "PRAGMA application_id = " + std::to_string(kApplicationId);
      for (const std::string& sql : {app, std::string(kMetaSql), table_sql(), std::string(kFreeSql)}) {
        if (int rc = run(sql); rc != SQLITE_DONE) return engine(rc);
      }
      for (std::size_t k = 0; k < keys_.size(); ++k) {
        if (int rc = run(index_sql(k)); rc != SQLITE_DONE) return engine(rc);
      }
      Query q = query("INSERT INTO meta(definition) VALUES(?1)");
      const std::string fp = fingerprint();
      q.bind(1, std::as_bytes(std::span(fp)));
      if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
      return std::nullopt;
    });
    statements_.clear();
    return f;
  }

  // Ours: our application id, exactly our tables (a missing or altered key
  // index is damage that build() mends: 46), nothing else in the schema, and
  // the meta row describing this very record layout and keys.
  std::optional<Failure> check_ours() {
    {
      Query q = query("PRAGMA application_id");
      const int rc = q.step();
      if (rc != SQLITE_ROW) return engine(rc);
      if (q.integer(0) != kApplicationId) return failure(error::kNotADataFile);
    }
    std::unordered_map<std::string, std::string> tables = {
        {"meta", kMetaSql}, {"record", table_sql()}, {"free_pointer", kFreeSql}};
    std::unordered_map<std::string, std::string> indexes;
    for (std::size_t k = 0; k < keys_.size(); ++k) indexes["key_" + std::to_string(k)] = index_sql(k);
    bool keys_damaged = false;
    {
      Query q = query("SELECT type, name, sql FROM sqlite_schema");
      int rc;
      while ((rc = q.step()) == SQLITE_ROW) {
        const std::string type = q.text(0), name = q.text(1), sql = q.text(2);
        auto& wanted = type == "index" ? indexes : tables;
        auto it = wanted.find(name);
        if (it == wanted.end()) return failure(error::kNotADataFile);
        if (it->second != sql) {
          if (&wanted == &tables) return failure(error::kNotADataFile);
          keys_damaged = true;
        }
        wanted.erase(it);
      }
      if (rc != SQLITE_DONE) return engine(rc);
    }
    if (!tables.empty()) return failure(error::kNotADataFile);
    if (!indexes.empty()) keys_damaged = true;
    {
      Query q = query("SELECT definition FROM meta");
      const int rc = q.step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? failure(error::kNotADataFile) : engine(rc);
      const auto b = q.blob(0);
      if (std::string(reinterpret_cast<const char*>(b.data()), b.size()) != fingerprint())
        return failure(error::kNotADataFile);
    }
    if (keys_damaged) return failure(error::kRebuildKeys);
    return std::nullopt;
  }

  std::optional<Failure> configure() {
    // Write-ahead log: readers in other processes go on while one writes, and
    // with synchronous FULL a commit is on disk before the write is reported
    // done. A read-only file stays in its mode (its writes will give 5).
    const std::string settings[] = {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL",
                                    "PRAGMA cache_size = -" + std::to_string(kCacheKibibytes)};
    for (const std::string& sql : settings) {
      sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }
    return std::nullopt;
  }

  // The engine's own check of every page and of every index against the
  // records. When it fails but the records themselves can all be read, only
  // the keys are damaged (46, which build mends); else the file is damaged.
  std::optional<Failure> check_storage() {
    bool ok = false;
    {
      Query q = query("PRAGMA integrity_check(1)");
      int rc = q.step();
      if (rc == SQLITE_ROW) {
        ok = q.text(0) == "ok";
      } else if ((rc & 0xFF) != SQLITE_CORRUPT) {
        return engine(rc);
      }
    }
    if (ok) return std::nullopt;
    Query q = query("SELECT length(data) FROM record NOT INDEXED");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      if (static_cast<std::size_t>(q.integer(0)) != def_.record_size) return failure(error::kFileDamaged);
    }
    if (rc != SQLITE_DONE) return failure(error::kFileDamaged);
    return failure(error::kRebuildKeys);
  }

  static void remove_database(const std::filesystem::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      auto p = file;
      p += suffix;
      std::filesystem::remove(p, ec);
    }
  }

  // --- Build -----------------------------------------------------------------
  std::optional<Failure> all_pointers(std::vector<std::int64_t>& pointers) {
    Query q = query("SELECT ptr FROM record ORDER BY ptr");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) pointers.push_back(q.integer(0));
    if (rc != SQLITE_DONE) return engine(rc);
    return std::nullopt;
  }

  using Rows = std::vector<std::pair<std::int64_t, std::vector<std::byte>>>;

  // Every record with its pointer, in pointer order, read from the records
  // alone (no key index is touched).
  std::optional<Failure> read_rows(Rows& rows) {
    Query q = query("SELECT ptr, data FROM record NOT INDEXED ORDER BY ptr");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      const auto data = q.blob(1);
      if (data.size() != def_.record_size) return failure(error::kFileDamaged);
      rows.emplace_back(q.integer(0), std::vector<std::byte>(data.begin(), data.end()));
    }
    if (rc != SQLITE_DONE) return engine(rc);
    return std::nullopt;
  }

  // Writes the rows with key columns computed from their bytes, by
  // insert_sql() or update_sql(); their pointers go to `pointers`.
  std::optional<Failure> write_rows(const std::string& sql, const Rows& rows, std::vector<std::int64_t>& pointers) {
    for (const auto& [ptr, data] : rows) {
      Query q = query(sql);
      bind_row(q, ptr, data);
      if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
      pointers.push_back(ptr);
    }
    return std::nullopt;
  }

  // The records of the open file, keys made afresh, in a new file that takes
  // the old one's place in one rename: a crash leaves the one or the other.
  // The file is open again afterwards (still the old one on a failure).
  void build_new_file() {
    Rows rows;
    if (auto f = read_rows(rows)) return report(*f);
    close();
    const std::filesystem::path temporary = temporary_path();
    std::optional<Failure> f = connect_new_file(temporary);
    if (!f) {
      f = transaction_body([&]() -> std::optional<Failure> {
        std::vector<std::int64_t> pointers;
        if (auto g = write_rows(insert_sql(), rows, pointers)) return g;
        return refill_free_pointers(pointers);
      });
    }
    close();
    if (!f) f = move_into_place(temporary);
    if (f) remove_database(temporary);
    open();
    if (f) report(*f);
  }

  // Where a replacement file is made before it is renamed into place.
  std::filesystem::path temporary_path() const {
    std::filesystem::path temporary = path_;
    temporary += ".new";
    return temporary;
  }

  // Connects to a new, empty file of ours at `database` (replacing any
  // leftover of an earlier attempt), with the schema written.
  std::optional<Failure> connect_new_file(const std::filesystem::path& database) {
    remove_database(database);
    std::optional<Failure> f = connect(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!f) f = write_schema();
    return f;
  }

  // Puts a closed database in place of the file: the old file's journal and
  // write-ahead log go first (they belong to the old contents, and this
  // connection left nothing in them), then one rename replaces it.
  std::optional<Failure> move_into_place(const std::filesystem::path& database) {
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      auto p = path_;
      p += suffix;
      std::filesystem::remove(p, ec);
    }
    std::filesystem::rename(database, path_, ec);
    if (ec) return failure(error::kAccessDenied);
    return std::nullopt;
  }

  // The pointers below the highest record that no record holds are the free
  // ones (a removed last record's pointer is reused by the next add anyway).
  std::optional<Failure> refill_free_pointers(const std::vector<std::int64_t>& pointers) {
    if (int rc = run("DELETE FROM free_pointer"); rc != SQLITE_DONE) return engine(rc);
    std::int64_t expected = 1;
    for (std::int64_t p : pointers) {
      for (; expected < p; ++expected) {
        Query q = query("INSERT INTO free_pointer(ptr) VALUES(?1)");
        q.bind(1, expected);
        if (int rc = q.step(); rc != SQLITE_DONE) return engine(rc);
      }
      expected = p + 1;
    }
    return std::nullopt;
  }

  // --- Engine plumbing -------------------------------------------------------
  bool usable(std::optional<std::size_t> key = std::nullopt) {
    if (key && *key >= keys_.size()) throw std::invalid_argument("no such key");
    if (!db_) {
      report(failure(error::kFileNotOpen));
      return false;
    }
    if (!keys_valid_) {
      report(failure(error::kRebuildKeys));
      return false;
    }
    return true;
  }

  // A run of the statement, prepared once per connection and kept.
  Query query(const std::string& sql) const {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return Query(it->second.get(), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(s);
      return Query(nullptr, sqlite3_extended_errcode(db_));
    }
    return Query(statements_.emplace(sql, StatementPtr(s)).first->second.get(), SQLITE_OK);
  }

  int run(const std::string& sql) {
    Query q = query(sql);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
    }
    return rc;
  }

  template <class Body>
  std::optional<Failure> transaction_body(Body&& body) {
    drop_read_ahead();
    if (int rc = run("BEGIN IMMEDIATE"); rc != SQLITE_DONE) return engine(rc);
    std::optional<Failure> f = body();
    if (!f) {
      if (int rc = run("COMMIT"); rc != SQLITE_DONE) f = engine(rc);
    }
    if (f && !sqlite3_get_autocommit(db_)) run("ROLLBACK");
    return f;
  }

  // One write: all of it or, on any failure, none of it.
  template <class Body>
  void transaction(Body&& body) {
    if (auto f = transaction_body(std::forward<Body>(body))) return report(*f);
    errors_.clear();
  }

  Failure engine(int rc) const {
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
      return failure(error::kDuplicateKey);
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

  void report(const Failure& f) { errors_.set(f.code, f.text); }

  void reset_position() {
    drop_read_ahead();
    position_ = Position{};
    current_ = 0;
  }

  FileDefinition def_;
  std::span<std::byte> record_;
  ErrorState& errors_;
  std::filesystem::path path_;
  std::vector<ResolvedKey> keys_;
  sqlite3* db_ = nullptr;
  bool keys_valid_ = false;
  mutable std::unordered_map<std::string, StatementPtr> statements_;
  Position position_;
  ReadAhead read_ahead_;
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

void KeyedFile::set_to_start(KeyNumber key) { impl_->set_edge(key.index, Impl::Position::Kind::kStart); }
void KeyedFile::set_to_end(KeyNumber key) { impl_->set_edge(key.index, Impl::Position::Kind::kEnd); }
void KeyedFile::set_by_key(KeyNumber key) { impl_->set_at(key.index, 0, true); }
void KeyedFile::set_by_key(KeyNumber key, RecordPointer p) { impl_->set_at(key.index, p, true); }
void KeyedFile::set_to_start() { impl_->set_edge(std::nullopt, Impl::Position::Kind::kStart); }
void KeyedFile::set_to_end() { impl_->set_edge(std::nullopt, Impl::Position::Kind::kEnd); }
void KeyedFile::set_by_pointer(RecordPointer p) { impl_->set_at(std::nullopt, p, false); }
bool KeyedFile::at_end() const { return impl_->at_end(); }
bool KeyedFile::at_start() const { return impl_->at_start(); }

void KeyedFile::next() { impl_->read_sequential(true); }
void KeyedFile::previous() { impl_->read_sequential(false); }
void KeyedFile::skip(long count) { impl_->skip(count); }
void KeyedFile::get(KeyNumber key) { impl_->get_by_key(key.index); }
void KeyedFile::get(RecordPointer p) { impl_->get_by_pointer(p); }

void KeyedFile::add() { impl_->add(); }
void KeyedFile::put() { impl_->put(); }
void KeyedFile::remove() { impl_->remove(); }

RecordPointer KeyedFile::pointer() const { return impl_->pointer(); }
std::int64_t KeyedFile::count() const { return impl_->count(); }
void KeyedFile::clear(ClearTo to) { impl_->clear(to); }
void KeyedFile::limit_size(std::int64_t bytes) { impl_->limit_size(bytes); }

}  // namespace runtime
