#include "runtime/keyed_cursor.h"

#include <algorithm>


namespace runtime::keyed {

void Cursor::reset() {
  drop_read_ahead();
  position_ = Position{};
}

void Cursor::set_edge(std::optional<std::size_t> key, Position::Kind kind) {
  drop_read_ahead();
  position_ = Position{key, kind, {}, 0};
}

void Cursor::set_at(std::optional<std::size_t> key, std::int64_t pointer, std::vector<KeyValue> values) {
  drop_read_ahead();
  position_ = Position{key, Position::Kind::kAt, std::move(values), pointer};
}

std::optional<Failure> Cursor::read(bool forward, std::int64_t& pointer) {
  pointer = 0;
  if (auto f = fill_read_ahead(forward)) return f;
  if (read_ahead_.empty()) {
    position_ = Position{position_.key, forward ? Position::Kind::kEnd : Position::Kind::kStart, {}, 0};
    drop_read_ahead();
    return failure(error::kRecordNotAvailable);
  }
  ReadAhead& ra = read_ahead_;
  const std::size_t i = ra.next++;
  const std::size_t width = ra.keys.size() / ra.pointers.size();
  std::copy_n(ra.records.begin() + static_cast<std::ptrdiff_t>(i * record_.size()), record_.size(), record_.begin());
  position_.kind = Position::Kind::kOn;
  position_.ptr = ra.pointers[i];
  position_.values.assign(ra.keys.begin() + static_cast<std::ptrdiff_t>(i * width),
                          ra.keys.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
  pointer = position_.ptr;
  return std::nullopt;
}

std::optional<Failure> Cursor::skip(long count) {
  const bool forward = count > 0;
  const std::int64_t offset = (forward ? std::int64_t{count} : -std::int64_t{count}) - 1;
  drop_read_ahead();
  Query q = db_.query(read_sql(forward));
  int rc = SQLITE_DONE;
  if (bind_position(q, forward, 1, offset)) rc = q.step();
  if (rc == SQLITE_ROW) {
    position_.kind = Position::Kind::kOn;
    position_.ptr = q.integer(0);
    position_.values.clear();
    append_row_key(q, position_.values);
    return std::nullopt;
  }
  if (rc != SQLITE_DONE) return db_.engine(rc);
  // Fewer records than asked: all of them are passed over.
  position_ = Position{position_.key, forward ? Position::Kind::kEnd : Position::Kind::kStart, {}, 0};
  return failure(error::kRecordNotAvailable);
}

bool Cursor::has_record(bool forward) {
  if (read_ahead_.forward == forward && !read_ahead_.empty()) return true;
  return !fill_read_ahead(forward) && !read_ahead_.empty();
}

void Cursor::drop_read_ahead() {
  read_ahead_.clear();
  read_ahead_.batch = kFirstReadAhead;
}

// The records after the point towards the read's direction, nearest first,
// as many as the limit from the offset on. Columns: ptr, data, data_check,
// then the order's key columns.
std::string Cursor::read_sql(bool forward) const {
  const auto& keys = schema_.codec().keys();
  std::vector<std::string> order;
  if (position_.key) {
    for (std::size_t c = 0; c < keys[*position_.key].components.size(); ++c)
      order.push_back(Schema::column(*position_.key, c));
  }
  order.emplace_back("ptr");
  const auto list = [&](const char* suffix) {
    std::string s;
    for (const auto& col : order) s += (s.empty() ? "" : ", ") + col + suffix;
    return s;
  };
  std::string s = "SELECT ptr, data, data_check";
  if (position_.key) s += ", " + schema_.key_columns(*position_.key);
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
bool Cursor::bind_position(Query& q, bool forward, std::int64_t limit, std::int64_t offset) const {
  const auto kind = position_.kind;
  if ((forward && kind == Position::Kind::kEnd) || (!forward && kind == Position::Kind::kStart)) return false;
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

// Makes the read-ahead hold the records after the point in that direction,
// unless it already does; empty when there are none.
std::optional<Failure> Cursor::fill_read_ahead(bool forward) {
  if (read_ahead_.forward != forward || read_ahead_.key != position_.key) drop_read_ahead();
  read_ahead_.forward = forward;
  read_ahead_.key = position_.key;
  if (!read_ahead_.empty()) return std::nullopt;
  read_ahead_.clear();
  Query q = db_.query(read_sql(forward));
  if (!bind_position(q, forward, read_ahead_.batch, 0)) return std::nullopt;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    const auto data = q.blob(1);
    const std::int64_t pointer = q.integer(0);
    if (!schema_.intact(pointer, data, q.integer(2))) {
      drop_read_ahead();
      return failure(error::kFileDamaged);
    }
    read_ahead_.pointers.push_back(pointer);
    read_ahead_.records.insert(read_ahead_.records.end(), data.begin(), data.end());
    append_row_key(q, read_ahead_.keys);
  }
  if (rc != SQLITE_DONE) {
    drop_read_ahead();
    return db_.engine(rc);
  }
  // Fewer rows than asked means the end as of this view; once they are read
  // the next look asks again, so records added at the end meanwhile come too.
  read_ahead_.batch = std::min<std::int64_t>(read_ahead_.batch * 4, kLongestReadAhead);
  return std::nullopt;
}

// Appends the row's key columns of the position's order (none in file order).
void Cursor::append_row_key(const Query& q, std::vector<KeyValue>& values) const {
  if (!position_.key) return;
  for (std::size_t c = 0; c < schema_.codec().keys()[*position_.key].components.size(); ++c)
    values.push_back(q.value(static_cast<int>(c + 3)));
}

}  // namespace runtime::keyed
