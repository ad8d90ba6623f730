// The ready state WAIT: keeps the modem's auto-answer in line with the
// answer window, serves callers whose send request arrives while it watches
// the line, and every 10 seconds of watching runs the send check, which sends
// the earliest due entries of the queue, those for one destination on one
// call.
#include <algorithm>
#include <string>

#include "protocol/layouts.h"
#include "protocol/protocol.h"
#include "runtime/picture.h"

namespace protocol {

namespace {

// Departure: after a send check whose call failed, the next one waits
// longer than the check interval by a random amount, up to a spread that
// doubles with each failed check in a row, from 30 seconds to 4 minutes.
// Stations whose calls failed together (started together, each calling
// another that is calling too) come apart instead of meeting busy lines in
// step until their retries are used up.
constexpr std::uint32_t kFirstSpread = 3000;  // hundredths
constexpr int kSpreadSteps = 4;               // 30, 60, 120, 240 seconds
// Departure: a dial that gets no carrier on the first kSpreadSteps - 1
// failed checks in a row is not counted in DES.ERR_CNT. The station cannot
// tell a busy line from a number that does not answer, and while the spread
// is still growing such a call most likely met a station doing the same;
// counted, ten stations started together used up their retries on each
// other. From the full spread on it counts, so a number that does not answer
// is still left out after RETRY of them; a call that connects and then fails
// counts at once, as always.
constexpr int kUncountedChecks = kSpreadSteps - 1;
// Mend: a caller whose call has been up this long without a send request is
// hung up; one keeping to the documented steps sends its first within a
// second or two of connecting. Documented, the watch waits for the NAK for
// as long as the call stays up, so anyone who calls and says nothing, or
// anything but NAK, holds the station's one line.
constexpr std::int32_t kSendRequestWait = 6000;  // hundredths

}  // namespace

void Protocol::WAIT() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  runtime::Keys& keys = rt.keys();
  station_.INITMODEM();
  caller_on_line_ = false;  // a call left from an earlier ready state is hung up by now
  caller_since_.reset();
  backoff_ = 0;
  failed_checks_ = 0;
  files_to_send_ = 0;
  transfer_first_.blank();
  transfer_second_.blank();
  runtime::Window window(rt, transfer_status_layout(), {files_to_send_, transfer_first_, transfer_second_});
  keys.display();
  if (!queue_scan()) return;

  for (;;) {
    s.observer().activity(data::Activity::kReady);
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
      if (now - watch_start > check_interval_ * 100 + backoff_ || now < watch_start) {
        check_mode_ = 1;
        if (!send_check()) return;
        outcome_ = '2';
        break;
      }
      s.COMM.RECVBLOCK(std::span(&received_, 1), 1);  // nothing within the time-out leaves it as it was
      line_.SREC(std::string_view(&received_, 1), 'I');
      if (received_ != wire::NAK && caller_holds_line()) {
        outcome_ = '3';
        break;
      }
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
    caller_since_.reset();
    if (outcome_ == '3') {
      // The call the watch has seen up is one for the call log too.
      call_began(data::CallDirection::kIncoming, "", true);
      line_.SREC("NO SEND REQUEST", 'X');
      call_over();
      caller_on_line_ = false;
      station_.INITMODEM();  // hangs up
      continue;
    }

    show_status(transfer_field::kSecond, "Preparing to Receive");
    call_began(data::CallDirection::kIncoming, "", true, 1);  // the send request came already
    caller_on_line_ = false;
    RCVDATA();
    call_over();
    show_status(transfer_field::kSecond, "");
    rt.screen().blank_on_screen(wire::Line::kStatusRow, 2, 1, static_cast<int>(wire::Line::kTraceLength));
    if (!caller_on_line_) station_.INITMODEM();  // another caller came in on the call-back: watch for its request
  }
}

bool Protocol::send_check() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  s.SEND_PHASE = "1";
  if (caller_on_line_) {
    // A call answered while dialling that brought no send request within a
    // whole watch: nobody is using it. Hang it up before dialling again.
    caller_on_line_ = false;
    station_.INITMODEM();
  }
  backoff_ = 0;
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
    station_.count_failed_calls(failed_checks_ >= kUncountedChecks);
    SENDFIL();
    station_.count_failed_calls(true);
    // A caller's call came up instead of this one: back to the watch, which
    // serves it, without hanging up; the entry is offered at the next check.
    if (caller_on_line_) return true;
    check_mode_ = 2;
    if (!queue_scan()) return false;
    s.SEND_PHASE = "2";
    if (s.CALL_FAILED == "1") break;
  }
  if (check_mode_ == 2) {  // something was tried on this check
    if (s.CALL_FAILED == "1") {
      failed_checks_ = std::min(failed_checks_ + 1, kSpreadSteps);
      backoff_ = static_cast<std::int32_t>(rt.random_below((kFirstSpread << (failed_checks_ - 1)) + 1));
    } else {
      failed_checks_ = 0;
    }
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

bool Protocol::caller_holds_line() {
  if (!station_.call_up().value_or(false)) {
    caller_since_.reset();
    return false;
  }
  const std::int32_t now = state_.rt.clock();
  if (!caller_since_) caller_since_ = now;
  if (now < *caller_since_) *caller_since_ -= runtime::kHundredthsPerDay;  // midnight has passed
  return now - *caller_since_ > kSendRequestWait;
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
