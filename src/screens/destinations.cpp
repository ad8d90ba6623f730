// DSTTBL, DSTFRM and CLEARDEST: the call-back destinations, browsed in name
// order (DES_PRIMARY, letter case ignored) with a locator for names, one of
// them as a form, and the clearing of their error counts.
#include <cstddef>
#include <string>

#include "screens/browse.h"
#include "screens/form.h"
#include "screens/layouts.h"
#include "screens/screens.h"
#include "screens/tables.h"

namespace screens {

namespace field = destination_form_field;
namespace key = runtime::key;
using runtime::Picture;

namespace {

// The locator of the destination table: names typed on the rows move the bar
// to the first destination whose name is equal to or after the typed text.
// Its state lives for one call of the table.
class Locator {
 public:
  static constexpr std::size_t kLength = 20;

  explicit Locator(data::ProgramState& state) : s_(state) { typed_.blank(); }

  runtime::FixedString<kLength>& typed() { return typed_; }

  // The bar is entered going forward: nothing typed, the cursor at the start.
  void entered() {
    clear();
    runtime::Screen& screen = s_.rt.screen();
    screen.set_cursor(field().row, field().column);
    screen.cursor(true);
  }

  // The rows are left with Esc.
  void left() {
    clear();
    s_.rt.screen().cursor(false);
  }

  // A key that ended the row field.
  void offer(Browse& table, runtime::KeyCode k) {
    if (is_locator_character(k)) {
      if (length_ < kLength) typed_.chars[length_++] = static_cast<char>(k);
    } else if (k == key::Backspace) {
      if (length_ > 0) typed_.chars[--length_] = ' ';
    } else {
      clear();
    }
    runtime::Keys& keys = s_.rt.keys();
    keys.display(destination_table_field::kLocator);
    s_.rt.screen().set_cursor(field().row, field().column + static_cast<int>(length_));
    s_.DES.DESTINATION = typed_.clip();
    // A burst of typing is one search: it waits until the operator pauses.
    if (const auto waiting = keys.peek(); waiting && (is_locator_character(*waiting) || *waiting == key::Backspace))
      return;
    if (length_ == 0) return;
    s_.DEST.set_by_key(data::DES_PRIMARY);
    s_.DEST.next();
    if (!s_.rt.error().ok()) s_.DEST.previous();  // past the last name: the last destination
    if (!s_.rt.error().ok()) return;
    table.place(s_.DEST.pointer());
    table.page_from_record();
  }

 private:
  static bool is_locator_character(runtime::KeyCode k) { return k >= 32 && k <= 254; }
  // Where the typed text shows (and the cursor stands behind it).
  static const runtime::FieldSpec& field() {
    return destination_table_layout().fields[destination_table_field::kLocator - 1];
  }

  void clear() {
    typed_.blank();
    length_ = 0;
    s_.rt.keys().display(destination_table_field::kLocator);
  }

  data::ProgramState& s_;
  runtime::FixedString<kLength> typed_{};
  std::size_t length_ = 0;
};

}  // namespace

TableDescription destination_table(data::ProgramState& s) {
  return {
      .file = s.DEST,
      .record = std::as_writable_bytes(std::span(&s.DES, 1)),
      .key = data::DES_PRIMARY,
      .key_offset = offsetof(data::DestRecord, DESTINATION),
      .key_length = sizeof(s.DES.DESTINATION),
      .layout = destination_table_layout(),
      .rows_field = destination_table_field::kRows,
      .columns =
          {
              {3, Picture::string(20), [&s] { return CellValue{std::string(s.DES.DESTINATION.view())}; }},
              {24, Picture::number(4), [&s] { return CellValue{std::int64_t{s.DES.ID}}; }},
              {29, Picture::string(20), [&s] { return CellValue{std::string(s.DES.PHONE.view())}; }},
              {50, Picture::string(4), [&s] { return CellValue{std::string(s.DES.BAUD.view())}; }},
              {55, Picture::number(2), [&s] { return CellValue{std::int64_t{s.DES.ERR_CNT}}; }},
          },
  };
}

void number_new_destination(data::ProgramState& s) {
  s.DEST.set_to_end(data::DES_ALTERNATE);
  s.DEST.previous();
  const int id = s.rt.error().ok() ? s.DES.ID + 1 : 1;
  s.DEST.clear();
  s.DES.ID = static_cast<std::int16_t>(id);
}

void Screens::DSTTBL() {
  data::ProgramState& s = state_;
  const TableDescription table = destination_table(s);
  Locator locator(s);
  Browse browse(s.rt, s.ACTION, table,
                {
                    .form = [this] { DSTFRM(); },
                    .before_add = [&s] { number_new_destination(s); },
                    .rows_entered = [&locator] { locator.entered(); },
                    .key_ended_rows = [&locator](Browse& b, runtime::KeyCode k) { locator.offer(b, k); },
                    .rows_left = [&locator] { locator.left(); },
                },
                {locator.typed()});
  browse.run();
}

void Screens::DSTFRM() {
  data::ProgramState& s = state_;
  const FormDescription description{
      .layout = destination_form_layout(),
      .file = s.DEST,
      .file_name = "DEST",
      .message_field = field::kMessage,
      .start_field = field::kStart,
      .write_field = field::kWrite,
      .confirm_field = field::kConfirm,
      .duplicate_field = field::kDestination,
  };
  Form form(s.rt, s.ACTION, s.FORM_MESSAGE, description,
            {s.FORM_MESSAGE, {}, s.DES.DESTINATION, s.DES.ID, s.DES.PHONE, s.DES.BAUD, s.DES.ERR_CNT,
             s.DES.RETRY},
            {});
  form.run();
}

void Screens::CLEARDEST() {
  data::ProgramState& s = state_;
  runtime::ErrorState& error = s.rt.error();
  s.DEST.set_to_start();
  while (!s.DEST.at_end()) {
    s.DEST.next();
    if (!error.ok()) break;  // a record that cannot be read ends the pass
    s.DES.ERR_CNT = 0;
    s.DEST.put();
    if (!error.ok()) s.rt.stop("DEST " + error.text());
  }
  s.DEST.compact();
  if (!error.ok()) s.rt.stop("DEST " + error.text());
}

}  // namespace screens
