#include "runtime/keyed_check.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace runtime::keyed {
namespace {

enum class Damage : std::uint8_t { kNone, kKeys, kRecords };  // in order of gravity

void worsen(Damage& d, Damage to) {
  if (to > d) d = to;
}

// B-tree page types (the first byte of a page's header).
constexpr unsigned char kIndexInterior = 0x02, kIndexLeaf = 0x0A;

// What the check needs to know of the trees: which pages each one holds.
// A tree that cannot be walked (a damaged page in it) has no page set but
// its root, and is marked as not walked.
struct Tree {
  std::set<std::int64_t> pages;
  bool walked = false;
};

class StorageCheck {
 public:
  StorageCheck(Database& db, const Schema& schema, const std::filesystem::path& file, bool records_checked)
      : db_(db), schema_(schema), file_(file), records_checked_(records_checked) {}

  std::optional<Failure> run() {
    std::vector<std::string> messages;
    int rc;
    {
      Query q = db_.query("PRAGMA integrity_check(100)");
      while ((rc = q.step()) == SQLITE_ROW) messages.push_back(q.text(0));
    }
    if (rc != SQLITE_DONE && (rc & 0xFF) != SQLITE_CORRUPT) return db_.engine(rc);
    Damage damage = Damage::kNone;
    if (rc != SQLITE_DONE || messages.size() != 1 || messages[0] != "ok") {
      if (auto f = learn_trees()) return f;
      // A check that stopped before it said anything cannot show where the
      // damage is; one that stopped later had walked every page already
      // (the page use is reported before the indexes are compared with the
      // records), and the walk of the record tree and the scan below tell
      // whether the records were in what it could not finish.
      if (messages.empty() || !record_tree_.walked) damage = Damage::kRecords;
      for (const std::string& m : messages) worsen(damage, judge_message(m));
      if (damage == Damage::kNone) damage = Damage::kKeys;
    }
    if (damage != Damage::kRecords) worsen(damage, scan_records());
    if (damage == Damage::kKeys) worsen(damage, records_missing_from_the_table());
    if (damage == Damage::kRecords) return failure(error::kFileDamaged);
    if (damage == Damage::kKeys) return failure(error::kRebuildKeys);
    return std::nullopt;
  }

 private:
  // The pages of every tree, as the engine walks them.
  std::optional<Failure> learn_trees() {
    Query q = db_.query("SELECT type, name, rootpage FROM sqlite_schema");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      const std::string type = q.text(0), name = q.text(1);
      Tree& tree = type == "index" ? index_trees_[name] : name == "record" ? record_tree_ : other_trees_[name];
      tree.pages.insert(q.integer(2));
    }
    if (rc != SQLITE_DONE) return db_.engine(rc);
    walk("record", record_tree_);
    for (auto& [name, tree] : index_trees_) walk(name, tree);
    for (auto& [name, tree] : other_trees_) walk(name, tree);
    return std::nullopt;
  }

  void walk(const std::string& name, Tree& tree) {
    Query q = db_.query("SELECT pageno FROM dbstat WHERE name = ?1");
    q.bind_text(1, name);
    int rc;
    std::set<std::int64_t> pages;
    while ((rc = q.step()) == SQLITE_ROW) pages.insert(q.integer(0));
    if (rc != SQLITE_DONE) return;
    tree.pages.insert(pages.begin(), pages.end());
    tree.walked = true;
  }

  // One message of the engine's check (a row may hold several lines).
  Damage judge_message(const std::string& message) {
    Damage damage = Damage::kNone;
    std::size_t start = 0;
    while (start <= message.size()) {
      std::size_t end = message.find('\n', start);
      if (end == std::string::npos) end = message.size();
      const std::string_view line(message.data() + start, end - start);
      if (!line.empty() && !line.starts_with("*** in database")) worsen(damage, judge_line(line));
      start = end + 1;
    }
    return damage;
  }

  // Damage only to the keys: an index out of step with the records, a key
  // column wrong, a page of an index (or of the free pointers) damaged, or a
  // page no tree uses that was an index's. Anything else could be the loss
  // of records, also what cannot be told.
  Damage judge_line(std::string_view line) {
    for (const auto& [name, tree] : index_trees_) {
      if (line.ends_with(" index " + name)) return Damage::kKeys;
    }
    if (line.find("record.k") != std::string_view::npos) return Damage::kKeys;
    const auto page = first_page_number(line);
    if (!page) return Damage::kRecords;
    if (line.find("never used") != std::string_view::npos)
      return was_index_page(*page) ? Damage::kKeys : Damage::kRecords;
    if (record_tree_.pages.contains(*page)) return Damage::kRecords;
    for (const auto& [name, tree] : index_trees_) {
      if (tree.pages.contains(*page)) return Damage::kKeys;
    }
    if (auto it = other_trees_.find("free_pointer"); it != other_trees_.end() && it->second.pages.contains(*page))
      return Damage::kKeys;
    return Damage::kRecords;
  }

  static std::optional<std::int64_t> first_page_number(std::string_view line) {
    for (std::size_t at = 0; (at = line.find("age ", at)) != std::string_view::npos; at += 4) {
      if (at == 0 || (line[at - 1] != 'p' && line[at - 1] != 'P')) continue;
      std::int64_t n = 0;
      std::size_t i = at + 4, digits = 0;
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 12; ++i, ++digits)
        n = n * 10 + (line[i] - '0');
      if (digits > 0) return n;
    }
    return std::nullopt;
  }

  // Whether a page that no tree uses holds an index page, read from the file
  // itself once the write-ahead log has been copied into it (else what the
  // file holds may be an old version of the page, and nothing can be told).
  bool was_index_page(std::int64_t page) {
    if (!checkpointed_) {
      Query q = db_.query("PRAGMA wal_checkpoint(TRUNCATE)");
      checkpointed_ = q.step() == SQLITE_ROW && q.integer(0) == 0;
      Query size = db_.query("PRAGMA page_size");
      if (size.step() == SQLITE_ROW) page_size_ = size.integer(0);
    }
    if (!*checkpointed_) return false;
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>((page - 1) * page_size_ + (page == 1 ? 100 : 0)));
    char type = 0;
    if (!in.get(type)) return false;
    const auto t = static_cast<unsigned char>(type);
    return t == kIndexInterior || t == kIndexLeaf;
  }

  // Every record, read from the records alone: its length, its pointer
  // (1 to 2^31-1, each once, in order), its check and its key columns, which
  // must be those its bytes give. When they are not, the check tells which
  // is right: the bytes that agree with it, so the keys are damaged and a
  // rebuild takes them from the bytes. A record without a check (the earlier
  // layout) cannot tell: the bytes may be what took the damage, so it is the
  // records' damage, never mended in favour of the bytes.
  Damage scan_records() {
    std::string sql = records_checked_ ? "SELECT ptr, data, data_check" : "SELECT ptr, data, 0";
    std::vector<std::pair<const FieldDefinition*, bool>> columns;  // field, ignore case
    const auto& keys = schema_.codec().keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      for (std::size_t c = 0; c < keys[k].components.size(); ++c) {
        sql += ", " + Schema::column(k, c);
        columns.emplace_back(keys[k].components[c], keys[k].ignore_case);
      }
    }
    Query q = db_.query(sql + " FROM record NOT INDEXED ORDER BY ptr");
    Damage damage = Damage::kNone;
    std::int64_t last = 0;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      const std::int64_t ptr = q.integer(0);
      const auto data = q.blob(1);
      if (!valid_pointer(ptr) || ptr <= last || data.size() != schema_.codec().record_size()) return Damage::kRecords;
      if (records_checked_ && !schema_.intact(ptr, data, q.integer(2))) return Damage::kRecords;
      last = ptr;
      pointers_.push_back(ptr);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& [field, ignore_case] = columns[i];
        if (q.value(static_cast<int>(i + 3)) != schema_.codec().component_value(*field, ignore_case, data)) {
          if (!records_checked_) return Damage::kRecords;
          damage = Damage::kKeys;
        }
      }
    }
    if (rc != SQLITE_DONE) return Damage::kRecords;
    return damage;
  }

  // Whether a key names a record the record table does not hold: then the
  // records, not the key, lost something (a record tree swapped for another
  // one looks whole on its own). A key that cannot be read, or that only
  // holds an entry twice, tells nothing of the records.
  Damage records_missing_from_the_table() {
    for (std::size_t k = 0; k < schema_.codec().keys().size(); ++k) {
      Query q = db_.query("SELECT ptr FROM record INDEXED BY " + schema_.index_name(k));
      while (q.step() == SQLITE_ROW) {
        if (!std::binary_search(pointers_.begin(), pointers_.end(), q.integer(0))) return Damage::kRecords;
      }
    }
    return Damage::kNone;
  }

  Database& db_;
  const Schema& schema_;
  const std::filesystem::path& file_;
  const bool records_checked_;
  Tree record_tree_;
  std::unordered_map<std::string, Tree> index_trees_;
  std::unordered_map<std::string, Tree> other_trees_;
  std::vector<std::int64_t> pointers_;  // of the records, ascending (scan_records)
  std::optional<bool> checkpointed_;
  std::int64_t page_size_ = 4096;
};

}  // namespace

std::optional<Failure> check_storage(Database& db, const Schema& schema, const std::filesystem::path& file,
                                     bool records_checked) {
  return StorageCheck(db, schema, file, records_checked).run();
}

}  // namespace runtime::keyed
