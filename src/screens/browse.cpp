#include "screens/browse.h"

#include <algorithm>
#include <stdexcept>

namespace screens {

namespace key = runtime::key;

Browse::Browse(runtime::Runtime& runtime, std::int16_t& action, const TableDescription& table, TableHooks hooks,
               std::vector<runtime::Binding> variables)
    : rt_(runtime),
      ACTION(action),
      table_(table),
      hooks_(std::move(hooks)),
      page_(runtime.error()),
      window_(runtime, table.layout, std::move(variables)) {
  const auto& fields = table.layout.fields;
  if (table.rows_field < 1 || table.rows_field > static_cast<int>(fields.size()) ||
      fields[static_cast<std::size_t>(table.rows_field - 1)].kind != runtime::FieldKind::Rows)
    throw std::invalid_argument("browse table: the row field is not a row field");
  if (table.key_offset + table.key_length > table.record.size() || table.key_length > kMaxKeyLength)
    throw std::invalid_argument("browse table: the key fields lie outside the record");
  // The row area, from the row field's place.
  const runtime::FieldSpec& rows = fields[static_cast<std::size_t>(table.rows_field - 1)];
  area_top_ = rows.row;
  area_left_ = rows.column;
  area_rows_ = std::max(rows.rows, 1);
  area_columns_ = std::clamp(rows.picture.width, 1, static_cast<int>(kMaxRowWidth));
  area_colours_ = rows.colours.value_or(table.layout.colours);
  window_.bind_rows(table.rows_field, row_, [this] { return page_.count(); });
}

void Browse::run() {
  start();
  runtime::Keys& keys = rt_.keys();
  for (;;) {
    ACTION = action_on_entry_;
    keys.alert();
    keys.alert(key::CtrlEsc);
    keys.alert(key::CtrlEnter);
    keys.accept();
    const runtime::KeyCode k = keys.key();
    const bool on_rows = keys.field() == table_.rows_field;
    if (on_rows && hooks_.key_ended_rows) hooks_.key_ended_rows(*this, k);
    // Ctrl-Esc leaves the page as it is; it goes with this object.
    if (k == key::CtrlEsc) return;
    if (k == key::CtrlEnter && !on_rows) {
      keys.update();
      keys.select(keys.field());
      keys.select_all();
      continue;
    }
    if ((on_rows && k == key::Esc) || !records_exist_) {
      if (on_rows && k == key::Esc && hooks_.rows_left) hooks_.rows_left();
      page_.free();
      return;
    }
    if (!on_rows) continue;
    if (page_.count() == 0) {
      // The rows were reached with nothing on them: a new record at once.
      if (form_adds()) place_ = table_.file.pointer();
      first_page();
      if (page_.count() == 0) {
        // Still nothing: the next pass closes the table.
        records_exist_ = false;
        keys.select(1);
      }
      continue;
    }
    if (!handle(k)) return;
  }
}

void Browse::start() {
  action_on_entry_ = ACTION;
  rt_.screen().cursor(false);
  row_ = 1;
  // The keyed file reads a page ahead itself, so no part of the key is held
  // here beyond the page.
  if (ACTION == 4) {
    // The record in the buffer goes under the bar: by its pointer if it was
    // read, else the first record at or after its key value.
    place_ = table_.file.pointer();
    page_from_record();
  } else {
    first_page();
  }
  if (hooks_.rows_entered) hooks_.rows_entered();
}

bool Browse::handle(runtime::KeyCode k) {
  switch (k) {
    case key::Ins: add(); break;
    case key::Enter:
    case key::CtrlEnter: return change(k);
    case key::Del: remove(); break;
    case key::Down: {  // on the last row: one more record comes in at the bottom
      const bool full = page_.count() == page_size();
      step_forward();
      if (fill_forward()) {
        if (full) scroll_rows(1);
        row_ = page_.count();
        show_row(row_);
      }
      break;
    }
    case key::Up:  // on the first row: one more record scrolls in at the top
      step_back();
      if (fill_backward()) {
        scroll_rows(-1);
        row_ = 1;
        show_row(1);
      }
      break;
    case key::PgDn:
      step_forward();
      next_page();
      break;
    case key::PgUp:
      step_back();
      previous_page();
      break;
    case key::CtrlPgDn:
      last_page();
      row_ = std::max(page_.count(), 1);
      break;
    case key::CtrlPgUp: first_page(); break;
    default: break;
  }
  return true;
}

bool Browse::form_adds() {
  table_.file.clear();
  ACTION = 1;
  place_ = 0;
  if (hooks_.before_add) hooks_.before_add();
  if (hooks_.form) hooks_.form();
  return ACTION == 0;
}

void Browse::add() {
  if (!form_adds()) return;
  // The new record is the file's current record (after a failed write the
  // operator went on from, the record that was current stays so).
  place_ = table_.file.pointer();
  page_from_record();
}

bool Browse::change(runtime::KeyCode k) {
  if (!read_selected()) {
    // The record is gone: the page is filled again at its place. A selection
    // never returns such a record (the buffer does not hold it).
    Entry e{};
    page_.get(row_, e);
    table_.file.clear();
    restore_key(e);
    place_ = table_.file.pointer();
    page_from_record();
    return true;
  }
  if (action_on_entry_ == 4 && k == key::Enter) {
    ACTION = 0;
    page_.free();
    return false;
  }
  ACTION = 2;
  if (hooks_.form) hooks_.form();
  if (ACTION != 0) return true;  // cancelled
  place_ = table_.file.pointer();
  page_from_record();
  return true;
}

void Browse::remove() {
  if (!read_selected()) return;
  ACTION = 3;
  if (hooks_.form) hooks_.form();
  if (ACTION != 0) return;
  refill_from_first_row();
}

// After a delete: the page again from the record on its first row (or, when
// that one went, from the record after it), the bar on the same row.
void Browse::refill_from_first_row() {
  const int keep = row_;
  set_at_entry(1);
  page_.free();
  while (page_.count() < page_size() && fill_forward()) {
  }
  show_page();
  row_ = std::clamp(keep, 1, std::max(page_.count(), 1));
}

// --- Page filling ---------------------------------------------------------------

void Browse::first_page() {
  blank_rows();
  page_.free();
  table_.file.clear(runtime::ClearTo::kLowest);
  table_.file.set_to_start(table_.key);
  while (page_.count() < page_size() && fill_forward()) {
  }
  row_ = 1;
  show_page();
}

void Browse::last_page() {
  const int keep = row_;
  blank_rows();
  page_.free();
  table_.file.set_to_end(table_.key);
  while (page_.count() < page_size() && fill_backward()) {
  }
  row_ = keep;
  show_page();
}

void Browse::page_from_record() {
  if (place_ == 0) {
    table_.file.set_by_key(table_.key);
    table_.file.next();
    if (rt_.error().ok()) place_ = table_.file.pointer();
  }
  // With a record to place the file is set at it, its key value being in the
  // buffer; without one (none at or after the key value) the file stays at
  // its end, and the fill below shows the last page.
  if (place_ != 0) table_.file.set_by_key(table_.key, place_);
  page_.free();
  next_page();
}

void Browse::next_page() {
  const bool was_empty = page_.count() == 0;
  for (int i = 0; i < page_size(); ++i) {
    if (fill_forward()) continue;
    if (was_empty) return last_page();
    break;
  }
  show_page();
}

void Browse::previous_page() {
  for (int i = 0; i < page_size() && fill_backward(); ++i) {
  }
  show_page();
}

bool Browse::fill_forward() {
  if (table_.file.at_end()) return false;
  table_.file.next();
  if (!rt_.error().ok()) return false;
  page_.add(entry_of_record());
  if (page_.count() > page_size()) page_.remove(1);
  return true;
}

bool Browse::fill_backward() {
  if (table_.file.at_start()) return false;
  table_.file.previous();
  if (!rt_.error().ok()) return false;
  page_.add(entry_of_record(), 1);
  if (page_.count() > page_size()) page_.remove(page_size() + 1);
  return true;
}

void Browse::set_at_entry(int n) {
  Entry e{};
  page_.get(n, e);
  restore_key(e);
  table_.file.set_by_key(table_.key, e.pointer);
}

void Browse::step_forward() {
  if (page_.count() == 0) return;
  set_at_entry(page_.count());
  table_.file.next();
}

void Browse::step_back() {
  if (page_.count() == 0) return;
  set_at_entry(1);
  table_.file.previous();
}

bool Browse::read_selected() {
  Entry e{};
  page_.get(row_, e);
  if (!rt_.error().ok()) return false;
  table_.file.get(e.pointer);
  return rt_.error().ok();
}

// --- Entries and rows -----------------------------------------------------------

Browse::Entry Browse::entry_of_record() {
  Entry e{};
  e.pointer = table_.file.pointer();
  std::copy_n(table_.record.begin() + static_cast<std::ptrdiff_t>(table_.key_offset), table_.key_length,
              e.key.begin());
  std::fill(e.row.begin(), e.row.end(), ' ');
  for (const Column& c : table_.columns) {
    const CellValue v = c.value();
    const std::string text = std::holds_alternative<std::int64_t>(v)
                                 ? runtime::format(std::get<std::int64_t>(v), c.picture)
                                 : runtime::format(std::get<std::string>(v), c.picture);
    const int at = c.column - area_left_;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int column = at + static_cast<int>(i);
      if (column >= 0 && column < area_columns_) e.row[static_cast<std::size_t>(column)] = text[i];
    }
  }
  return e;
}

void Browse::restore_key(const Entry& e) {
  std::copy_n(e.key.begin(), table_.key_length,
              table_.record.begin() + static_cast<std::ptrdiff_t>(table_.key_offset));
}

void Browse::show_page() {
  blank_rows();
  for (int r = 1; r <= page_.count(); ++r) {
    Entry e{};
    page_.get(r, e);
    if (place_ != 0 && e.pointer == place_) row_ = r;
    show_row(r);
  }
  row_ = std::clamp(row_, 1, std::max(page_.count(), 1));
  place_ = 0;
  table_.file.clear();
}

void Browse::show_row(int r) {
  Entry e{};
  page_.get(r, e);
  runtime::Screen& screen = rt_.screen();
  screen.set_colour(area_colours_.foreground, area_colours_.background);
  screen.show(area_top_ + r - 1, area_left_,
              std::string_view(e.row.data(), static_cast<std::size_t>(area_columns_)));
  screen.set_colour();
}

void Browse::scroll_rows(int count) {
  runtime::Screen& screen = rt_.screen();
  screen.set_colour(area_colours_.foreground, area_colours_.background);
  screen.scroll(area_top_, area_left_, area_rows_, area_columns_, count);
  screen.set_colour();
}

void Browse::blank_rows() {
  runtime::Screen& screen = rt_.screen();
  screen.set_colour(area_colours_.foreground, area_colours_.background);
  screen.blank(area_top_, area_left_, area_rows_, area_columns_);
  screen.set_colour();
}

std::string Browse::row_text(int r) {
  Entry e{};
  page_.get(r, e);
  return std::string(e.row.data(), static_cast<std::size_t>(area_columns_));
}

}  // namespace screens
