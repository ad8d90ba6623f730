#pragma once
// A memory table: fixed-size entries (one struct type) numbered from 1, in
// memory only. Every operation sets the run-time services' error state, like
// the file operations: blank on success, 35 "RECORD NOT FOUND" for an entry
// number outside the table.
#include <cstddef>
#include <type_traits>
#include <vector>

#include "runtime/error_state.h"

namespace runtime {

template <class Entry>
  requires std::is_trivially_copyable_v<Entry>
class MemoryTable {
 public:
  explicit MemoryTable(ErrorState& error) : error_(error) {}

  // At the end, or as entry n (1 to count() + 1; the entries from n on move
  // up one).
  void add(const Entry& entry) {
    entries_.push_back(entry);
    error_.clear();
  }
  void add(const Entry& entry, int n) {
    if (n < 1 || static_cast<std::size_t>(n) > entries_.size() + 1) return not_found();
    // Shifted by hand: GCC 12 warns falsely (stringop-overread) on
    // vector::insert of a trivially copyable type.
    entries_.push_back(entry);
    for (std::size_t i = entries_.size() - 1; i > static_cast<std::size_t>(n - 1); --i) entries_[i] = entries_[i - 1];
    entries_[static_cast<std::size_t>(n - 1)] = entry;
    error_.clear();
  }
  // Entry n into `entry` (left as it was on an error).
  void get(int n, Entry& entry) {
    if (!inside(n)) return not_found();
    entry = entries_[static_cast<std::size_t>(n - 1)];
    error_.clear();
  }
  // Replaces entry n.
  void put(int n, const Entry& entry) {
    if (!inside(n)) return not_found();
    entries_[static_cast<std::size_t>(n - 1)] = entry;
    error_.clear();
  }
  // Removes entry n; the entries after it move down one.
  void remove(int n) {
    if (!inside(n)) return not_found();
    for (std::size_t i = static_cast<std::size_t>(n); i < entries_.size(); ++i) entries_[i - 1] = entries_[i];
    entries_.pop_back();
    error_.clear();
  }
  // Empties the table.
  void free() {
    entries_.clear();
    error_.clear();
  }
  int count() const { return static_cast<int>(entries_.size()); }

 private:
  bool inside(int n) const { return n >= 1 && static_cast<std::size_t>(n) <= entries_.size(); }
  void not_found() { error_.set(error::kRecordNotFound, "RECORD NOT FOUND"); }

  ErrorState& error_;
  std::vector<Entry> entries_;
};

}  // namespace runtime
