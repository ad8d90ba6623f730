#pragma once
// The position of a keyed file in one order (a key's or file order) and the
// sequential reads from it, through a read-ahead: one query for a batch (a
// browse page at first, larger batches on a long pass) instead of one per
// record. Whoever writes or moves the file drops the read-ahead, so that the
// owner's own writes are always seen at once; writes of others are seen from
// the next batch on (each batch is one consistent view).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/keyed_schema.h"
#include "runtime/sqlite_database.h"

namespace runtime::keyed {

class Cursor {
 public:
  // A point in an order, not a record: at a place (next() reads the first
  // record at or after it), or on a record read (next() reads the one after).
  struct Position {
    enum class Kind : std::uint8_t { kStart, kEnd, kAt, kOn };
    std::optional<std::size_t> key;  // nullopt: file order
    Kind kind = Kind::kStart;
    std::vector<KeyValue> values;  // the point's key columns (key order only)
    std::int64_t ptr = 0;
  };

  Cursor(const Database& db, const Schema& schema, std::span<std::byte> record)
      : db_(db), schema_(schema), record_(record) {}

  void reset();  // the start of file order
  void set_edge(std::optional<std::size_t> key, Position::Kind kind);
  void set_at(std::optional<std::size_t> key, std::int64_t pointer, std::vector<KeyValue> values);

  // Reads the next record in that direction into the record buffer; its
  // pointer goes to `pointer`. Past the last record the point is at the end
  // (33), so that a read the other way then finds the last record.
  std::optional<Failure> read(bool forward, std::int64_t& pointer);
  // Moves over count records (backward if negative) without reading.
  std::optional<Failure> skip(long count);
  // Whether a read in that direction would find a record; an error counts
  // as none.
  bool has_record(bool forward);

  void drop_read_ahead();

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

  std::string read_sql(bool forward) const;
  bool bind_position(Query& q, bool forward, std::int64_t limit, std::int64_t offset) const;
  std::optional<Failure> fill_read_ahead(bool forward);
  void append_row_key(const Query& q, std::vector<KeyValue>& values) const;

  const Database& db_;
  const Schema& schema_;
  std::span<std::byte> record_;
  Position position_;
  ReadAhead read_ahead_;
};

}  // namespace runtime::keyed
