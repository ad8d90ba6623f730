// STDTBL and STDFRM: the station settings, one record to a page in SET_KEY
// order (SET.R_NUM), and the record as a form. The station works with record
// number 1; the form refuses to add a second record.
#include <cstddef>
#include <string>

#include "screens/browse.h"
#include "screens/form.h"
#include "screens/layouts.h"
#include "screens/screens.h"
#include "screens/tables.h"

namespace screens {

namespace field = settings_form_field;
using runtime::Picture;

TableDescription settings_table(data::ProgramState& s) {
  return {
      .file = s.SETTINGS,
      .record = std::as_writable_bytes(std::span(&s.SET, 1)),
      .key = data::SET_KEY,
      .key_offset = offsetof(data::SettingsRecord, R_NUM),
      .key_length = sizeof(s.SET.R_NUM),
      .layout = settings_table_layout(),
      .rows_field = settings_table_field::kRows,
      .columns =
          {
              {4, Picture::number(2), [&s] { return CellValue{std::int64_t{s.SET.R_NUM}}; }},
              {8, Picture::string(1), [&s] { return CellValue{std::string(s.SET.PORT.view())}; }},
              {12, Picture::string(4), [&s] { return CellValue{std::string(s.SET.BAUD.view())}; }},
              {19, Picture::string(2), [&s] { return CellValue{std::string(s.SET.DIALPREFIX.view())}; }},
              {25, Picture::string(1), [&s] { return CellValue{std::string(s.SET.CALLBACK.view())}; }},
          },
  };
}

// Only an empty file lets the form add, so a new record is number 1.
void number_new_settings(data::ProgramState& s) {
  s.SETTINGS.set_to_end(data::SET_KEY);
  s.SETTINGS.previous();
  const int number = s.rt.error().ok() ? s.SET.R_NUM + 1 : 1;
  s.SETTINGS.clear();
  s.SET.R_NUM = static_cast<std::uint8_t>(number);
}

void Screens::STDTBL() {
  data::ProgramState& s = state_;
  const TableDescription table = settings_table(s);
  Browse browse(s.rt, s.ACTION, table,
                {.form = [this] { STDFRM(); }, .before_add = [&s] { number_new_settings(s); }});
  browse.run();
}

void Screens::STDFRM() {
  data::ProgramState& s = state_;
  const FormDescription description{
      .layout = settings_form_layout(),
      .file = s.SETTINGS,
      .file_name = "SETTINGS",
      .message_field = field::kMessage,
      .start_field = field::kStart,
      .write_field = field::kWrite,
      .confirm_field = field::kConfirm,
      .duplicate_field = field::kPort,
  };
  Form form(s.rt, s.ACTION, s.FORM_MESSAGE, description,
            {s.FORM_MESSAGE, {}, s.SET.R_NUM, s.SET.PORT, s.SET.BAUD, s.SET.DIALPREFIX, s.SET.CALLBACK,
             s.SET.INITSTRING, s.SET.RECVDIR, s.SET.STATION_ID, s.SET.SEND_SIZE},
            {
                // The file holds at most one record: the one the station uses.
                .refuses = [&s] { return s.ACTION == 1 && s.SETTINGS.count() > 0; },
                .rules = {{field::kSendSize,
                           [&s](Form& f, runtime::KeyCode) {
                             const std::int64_t size = s.SET.SEND_SIZE;
                             if (size < field::kSmallestSendSize || size > field::kLargestSendSize) f.refuse(field::kSendSize);
                           }}},
            });
  form.run();
}

}  // namespace screens
