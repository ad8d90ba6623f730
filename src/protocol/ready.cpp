// The ready state WAIT: keeps the modem's auto-answer in line with the
// answer window, serves callers whose send request arrives while it watches
// the line, and every 10 seconds of watching runs the send check, which sends
// the earliest due entries of the queue, those for one destination on one
// call.
#include <string>

#include "protocol/layouts.h"
#include "protocol/protocol.h"
#include "runtime/picture.h"

namespace protocol {

void Protocol::WAIT() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  runtime::Keys& keys = rt.keys();
  station_.INITMODEM();
  files_to_send_ = 0;
  transfer_first_.blank();
  transfer_second_.blank();
  runtime::Window window(rt, transfer_status_layout(), {files_to_send_, transfer_first_, transfer_second_});
  keys.display();
  if (!queue_scan()) return;

  for (;;) {
    show_status(transfer_field::kFirst, "Waiting....");
    if (keys.key_waiting()) {
      tone(500, 50);
      keys.ask();
      return;
    }
    if (s.ON_TIME != 0) {
      const bool answer =
          station::answer_window({s.ON_DAY, s.ON_TIME, s.OFF_DAY, s.OFF_TIME}, rt.today(), rt.clock());
      if ((answer && s.ANSWER_STATE != 1) || (!answer && s.ANSWER_STATE != 0)) station_.INITMODEM();
    }
    received_ = ' ';
    const std::int32_t watch_start = rt.clock();
    do {
      outcome_ = '0';
      const std::int32_t now = rt.clock();
      if (now - watch_start > check_interval_ * 100 || now < watch_start) {
        check_mode_ = 1;
        if (!send_check()) return;
        outcome_ = '2';
        break;
      }
      s.COMM.RECVBLOCK(std::span(&received_, 1), 1);  // nothing within the time-out leaves it as it was
      line_.SREC(std::string_view(&received_, 1), 'I');
      if (keys.key_waiting()) {
        tone(1000, 50);
        tone(500, 50);
        outcome_ = '1';
        keys.ask();
        break;
      }
    } while (received_ != wire::NAK);
    if (outcome_ == '1') return;
    if (outcome_ == '2') continue;

    show_status(transfer_field::kSecond, "Preparing to Receive");
    call_began(data::CallDirection::kIncoming, "", true, 1);  // the send request came already
    RCVDATA();
    call_over();
    show_status(transfer_field::kSecond, "");
    rt.screen().blank_on_screen(wire::Line::kStatusRow, 2, 1, static_cast<int>(wire::Line::kTraceLength));
    station_.INITMODEM();
  }
}

bool Protocol::send_check() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  s.SEND_PHASE = "1";
  // Departure: TOSEND is otherwise rebuilt only at the start and after a
  // send, so an entry queued (or an error count cleared) from the shell
  // while the station runs would wait for a restart. A queue nobody else
  // writes is never scanned here.
  if (changed_since_scan() && !queue_scan()) return false;
  for (;;) {
    show_status(transfer_field::kFirst, "Checking for send...");
    if (s.TOSEND.count() == 0) break;
    data::ToSendEntry entry{};
    s.TOSEND.get(1, entry);
    if (!rt.error().ok()) break;
    if (s.SEND_PHASE == "2" && entry.DEST != last_destination_) break;  // another destination, another call
    s.CALL_FAILED = "2";
    last_destination_ = entry.DEST;
    const std::int32_t today = rt.today();
    const bool due = entry.DATE < today || (entry.DATE == today && entry.TIME <= rt.clock());
    if (!due) break;
    s.LIST.get(runtime::RecordPointer{entry.POINTER});
    if (!rt.error().ok()) {
      rt.stop("LIST " + rt.error().text());
      return false;
    }
    SENDFIL();
    check_mode_ = 2;
    if (!queue_scan()) return false;
    s.SEND_PHASE = "2";
    if (s.CALL_FAILED == "1") break;
  }
  if (check_mode_ == 1) return true;  // nothing was sent
  call_over();
  station_.INITMODEM();  // hangs up
  return true;
}

bool Protocol::queue_scan() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  // Read before the scan: a write that comes during it is looked at again.
  list_seen_ = s.LIST.version_elsewhere();
  dest_seen_ = s.DEST.version_elsewhere();
  s.LIST.set_to_start(data::LIS_KEY);
  s.TOSEND.free();
  while (!s.LIST.at_end()) {
    s.LIST.next();
    if (!rt.error().ok()) break;  // a record that cannot be read ends the scan rather than repeating it
    if (!(s.LIS.STATUS == "O")) continue;
    s.DES.ID = s.LIS.DEST;
    s.DEST.get(data::DES_ALTERNATE);
    if (!rt.error().ok()) continue;
    if (s.DES.ERR_CNT >= s.DES.RETRY) continue;
    data::ToSendEntry entry{};
    entry.DATE = s.LIS.DATE;
    entry.TIME = s.LIS.TIME;
    entry.DEST = s.LIS.DEST;
    entry.POINTER = s.LIST.pointer();
    s.TOSEND.add(entry);
    if (!rt.error().ok()) {
      rt.stop("TOSEND " + rt.error().text());
      return false;
    }
  }
  files_to_send_ = s.TOSEND.count();
  rt.keys().display(transfer_field::kFilesToSend);
  return true;
}

bool Protocol::changed_since_scan() const {
  const auto changed = [](std::int64_t now, std::int64_t seen) { return now < 0 || now != seen; };
  return changed(state_.LIST.version_elsewhere(), list_seen_) || changed(state_.DEST.version_elsewhere(), dest_seen_);
}

void Protocol::show_status(int field, std::string_view text) {
  (field == transfer_field::kFirst ? transfer_first_ : transfer_second_) = runtime::centre(text, transfer_field::kWidth);
  state_.rt.keys().display(field);
}

}  // namespace protocol
