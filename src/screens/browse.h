#pragma once
// The browse table: one page of a keyed file, in the order of one of its keys,
// on the rows of a window, with a bar on the current row; Ins, Enter and Del
// hand the record under the bar to the table's form. The station's three
// tables (send queue, destinations, settings) are this one engine, each driven
// by its TableDescription and a few hooks for what only it does.
//
// The page is a memory table of at most page-size entries (the row area's
// height), one per row, kept equal to what the rows show. An entry holds the
// row's text as shown, the key fields that find its record again and the
// record's pointer.
//
// Nothing of the file is kept beyond that page: every fill reads the file, so
// what another process (or the ready state) writes shows at the next fill, and
// what a form writes is in the file when it returns.
//
//   Browse table(rt, state.ACTION, description, {.form = [&] { LSTFRM(); }});
//   table.run();   // the window closes when `table` goes
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "runtime/keyed_file.h"
#include "runtime/layout.h"
#include "runtime/runtime.h"

namespace screens {

// What a column shows: a number (by the column's picture: a number, date or
// time) or a text.
using CellValue = std::variant<std::int64_t, std::string>;

// One column of the rows: where it starts in the window, how it is shown, and
// its value for the record just read into the file's record buffer.
struct Column {
  int column;
  runtime::Picture picture;
  std::function<CellValue()> value;
};

struct TableDescription {
  runtime::KeyedFile& file;
  std::span<std::byte> record;  // the file's record buffer
  runtime::KeyNumber key;       // the order of the pages
  // The bytes of the record that restoring an entry's key fields puts back.
  std::size_t key_offset;
  std::size_t key_length;
  const runtime::WindowLayout& layout;
  int rows_field;  // the row field's number in the layout; its height is the page size
  std::vector<Column> columns;
};

class Browse;

// What one table does beyond the scheme; any of them may be empty.
struct TableHooks {
  std::function<void()> form{};  // the table's form, ACTION set by the table
  // Called on the cleared record buffer before the form is called to add.
  std::function<void()> before_add{};
  // The bar is entered going forward (at the table's start).
  std::function<void()> rows_entered{};
  // Every key that ends the row field, before the table handles it.
  std::function<void(Browse&, runtime::KeyCode)> key_ended_rows{};
  std::function<void()> rows_left{};  // the rows are left with Esc
};

class Browse {
 public:
  static constexpr std::size_t kMaxRowWidth = 80;
  static constexpr std::size_t kMaxKeyLength = 32;

  struct Entry {
    std::array<char, kMaxRowWidth> row;  // the row as shown, area-wide
    std::array<std::byte, kMaxKeyLength> key;
    runtime::RecordPointer pointer;
  };

  // Opens the table's window (closed with this object), its fields other
  // than the rows bound to `variables` in field order. `action`: the ACTION
  // global that the table and its form share.
  Browse(runtime::Runtime& runtime, std::int16_t& action, const TableDescription& table, TableHooks hooks,
         std::vector<runtime::Binding> variables = {});
  Browse(const Browse&) = delete;
  Browse& operator=(const Browse&) = delete;

  // The table procedure: start(), then the accept loop until the table is
  // left.
  void run();
  // The table's start: the first page, or in pick mode (ACTION 4) the page
  // of the record in the buffer, with the bar on it.
  void start();
  // What a key that ended the row field does (the loop's table of keys for
  // a table with records); false when the table returns (a selection).
  bool handle(runtime::KeyCode k);

  // --- For the hooks ----------------------------------------------------------
  // The record with this pointer goes under the bar at the next page fill.
  void place(runtime::RecordPointer pointer) { place_ = pointer; }
  // Sets the file at the record given by the key value in the record buffer
  // and the placed pointer (none placed: the first record at or after the key
  // value), empties the page and fills the next page from there.
  void page_from_record();

  // --- What the table shows -----------------------------------------------------
  int page_count() const { return page_.count(); }
  std::string row_text(int r);  // the text of page entry r, as its row shows it

 private:
  int page_size() const { return area_rows_; }
  void first_page();
  void last_page();
  void next_page();
  void previous_page();
  bool fill_forward();
  bool fill_backward();
  void step_forward();
  void step_back();
  void show_page();
  void show_row(int r);
  void scroll_rows(int count);  // up if positive, in the area's colours
  void blank_rows();
  Entry entry_of_record();
  void restore_key(const Entry& e);
  void set_at_entry(int n);
  bool read_selected();
  void refill_from_first_row();
  // The form called to add a record on the cleared buffer; true when it did.
  bool form_adds();
  void add();
  bool change(runtime::KeyCode k);
  void remove();

  runtime::Runtime& rt_;
  std::int16_t& ACTION;
  const TableDescription& table_;
  TableHooks hooks_;
  runtime::MemoryTable<Entry> page_;
  runtime::Window window_;

  // The browse state of this call of the table.
  int row_ = 1;                       // the current row, 1 to page size
  runtime::RecordPointer place_ = 0;  // the record to put under the bar after the next fill
  bool records_exist_ = true;
  std::int16_t action_on_entry_ = 0;
  int area_top_ = 1, area_left_ = 1, area_rows_ = 1, area_columns_ = 1;
  runtime::Colours area_colours_{};
};

}  // namespace screens
