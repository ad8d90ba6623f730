// LSTTBL and LSTFRM: the send queue, browsed in LIS_KEY order (date, time,
// destination), and one entry of it as a form.
#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/isfile.h"
#include "screens/browse.h"
#include "screens/form.h"
#include "screens/layouts.h"
#include "screens/screens.h"
#include "screens/tables.h"

namespace screens {

namespace field = send_queue_form_field;
namespace key = runtime::key;
using runtime::Picture;

namespace {

// Entries may be dated from 1 January 1901 to 31 December 2035, at any time
// up to 23:59 (a time of day counts hundredths from 1 at midnight).
constexpr std::int32_t kFirstDay = 36528;
constexpr std::int32_t kLastDay = 85835;
constexpr std::int32_t kLastTime = 8634001;

// LIS.DEST holds a destination number of 0 to 255; a destination whose DES.ID
// lies outside that would be queued under another station's number.
constexpr std::int16_t kHighestQueuedId = 255;
constexpr std::string_view kIdOutOfRange = "Destination ID must be 0-255";

// The file's name without its drive and directories: what follows the last
// "\" or "/" (names on this system use "/"; queued DOS names "\").
std::string file_part(std::string_view name) {
  const std::size_t at = name.find_last_of("\\/");
  return std::string(at == std::string_view::npos ? name : name.substr(at + 1));
}

}  // namespace

TableDescription send_queue_table(data::ProgramState& s) {
  return {
      .file = s.LIST,
      .record = std::as_writable_bytes(std::span(&s.LIS, 1)),
      .key = data::LIS_KEY,
      .key_offset = offsetof(data::ListRecord, DATE),
      .key_length = offsetof(data::ListRecord, DEST) + sizeof(s.LIS.DEST),
      .layout = send_queue_table_layout(),
      .rows_field = send_queue_table_field::kRows,
      .columns =
          {
              {3, Picture::date(), [&s] { return CellValue{std::int64_t{s.LIS.DATE}}; }},
              {14, Picture::time(), [&s] { return CellValue{std::int64_t{s.LIS.TIME}}; }},
              {20, Picture::string(1), [&s] { return CellValue{std::string(s.LIS.STATUS.view())}; }},
              {22, Picture::string(16), [&s] { return CellValue{file_part(s.LIS.FILE_NAME.clip())}; }},
              {39, Picture::string(20),
               [&s] {
                 read_destination_of_entry(s);
                 return CellValue{std::string(s.DES.DESTINATION.view())};
               }},
          },
  };
}

void read_destination_of_entry(data::ProgramState& s) {
  s.DEST.clear();
  s.DES.ID = s.LIS.DEST;
  s.DEST.get(data::DES_ALTERNATE);
  if (!s.rt.error().ok()) {
    s.DEST.clear();
    s.DES.ID = s.LIS.DEST;
  }
}

void Screens::LSTTBL() {
  const TableDescription table = send_queue_table(state_);
  Browse browse(state_.rt, state_.ACTION, table, {.form = [this] { LSTFRM(); }});
  browse.run();
}

void Screens::LSTFRM() {
  data::ProgramState& s = state_;
  const FormDescription description{
      .layout = send_queue_form_layout(),
      .file = s.LIST,
      .file_name = "LIST",
      .message_field = field::kMessage,
      .start_field = field::kStart,
      .write_field = field::kWrite,
      .confirm_field = field::kConfirm,
      .duplicate_field = field::kDate,
  };
  Form form(s.rt, s.ACTION, s.FORM_MESSAGE, description,
            {s.FORM_MESSAGE, {}, s.LIS.DATE, s.LIS.TIME, s.LIS.DEST, s.DES.DESTINATION, {}, s.LIS.STATUS,
             s.LIS.FILE_NAME},
            {
                .refresh =
                    [this] {
                      read_destination_of_entry(state_);
                      state_.rt.keys().display(field::kDestNumber, field::kDestName);
                    },
                .rules =
                    {
                        {field::kDate,
                         [&s](Form& f, runtime::KeyCode) {
                           if (s.LIS.DATE < kFirstDay || s.LIS.DATE > kLastDay) f.refuse(field::kDate);
                         }},
                        {field::kTime,
                         [&s](Form& f, runtime::KeyCode) {
                           if (s.LIS.TIME < 0 || s.LIS.TIME > kLastTime) f.refuse(field::kTime);
                         }},
                        {field::kDestination,
                         [this](Form& f, runtime::KeyCode k) { pick_destination(f, k); }},
                        {field::kFileName,
                         [this](Form& f, runtime::KeyCode) {
                           if (protocol::ISFILE(state_) == 0) f.refuse(field::kFileName);
                         }},
                    },
            });
  form.run();
}

// The destination field is not typed: reached going forward (or passed in a
// completion pass) it opens the destination table to pick one; reached going
// back it gives way to the time field before it.
void Screens::pick_destination(Form& form, runtime::KeyCode reached_by) {
  data::ProgramState& s = state_;
  runtime::Keys& keys = s.rt.keys();
  if (reached_by == key::Esc || reached_by == key::Up || reached_by == key::ShiftTab) {
    keys.select(field::kTime);
    return;
  }
  read_destination_of_entry(s);
  const std::int16_t saved = s.ACTION;
  s.ACTION = 4;
  DSTTBL();
  const bool picked = s.ACTION == 0;
  s.ACTION = saved;
  if (!picked) {
    keys.select(field::kTime);
    return;
  }
  if (s.DES.ID < 0 || s.DES.ID > kHighestQueuedId) {
    s.FORM_MESSAGE = kIdOutOfRange;
    form.refuse(field::kTime);
    return;
  }
  s.LIS.DEST = static_cast<std::uint8_t>(s.DES.ID);
  keys.display(field::kDestNumber, static_cast<int>(send_queue_form_layout().fields.size()));
}

}  // namespace screens
