#include "protocol/ready.h"

#include <algorithm>
#include <string>

#include "protocol/layouts.h"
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

Ready::Ready(CallContext& call, Sending& sending, Receiving& receiving)
    : call_(call), sending_(sending), receiving_(receiving) {}

void Ready::WAIT() {
  data::ProgramState& s = call_.state();
  runtime::Runtime& rt = s.rt;
  runtime::Keys& keys = rt.keys();
  call_.station().INITMODEM();
  call_.set_caller_on_line(false);  // a call left from an earlier ready state is hung up by now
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
      call_.tone(500, 50);
      keys.ask();
      return;
    }
    if (s.ON_TIME != 0) {
      const bool answer =
          station::answer_window({s.ON_DAY, s.ON_TIME, s.OFF_DAY, s.OFF_TIME}, rt.today(), rt.clock());
      if ((answer && s.ANSWER_STATE != 1) || (!answer && s.ANSWER_STATE != 0)) call_.station().INITMODEM();
    }
    const Watched watched = watch();
    if (watched == Watched::kKey || watched == Watched::kStopped) return;
    if (watched == Watched::kSendCheck) continue;
    caller_since_.reset();
    if (watched == Watched::kSilentCaller)
      hang_up_silent();
    else
      serve_caller();
  }
}

Ready::Watched Ready::watch() {
  data::ProgramState& s = call_.state();
  runtime::Runtime& rt = s.rt;
  runtime::Keys& keys = rt.keys();
  char received = ' ';
  const std::int32_t watch_start = rt.clock();
  do {
    const std::int32_t now = rt.clock();
    if (now - watch_start > check_interval_ * 100 + backoff_ || now < watch_start) {
      return send_check() ? Watched::kSendCheck : Watched::kStopped;
    }
    s.COMM.RECVBLOCK(std::span(&received, 1), 1);  // nothing within the time-out leaves it as it was
    call_.trace(std::string_view(&received, 1), 'I');
    if (received != wire::NAK && caller_holds_line()) return Watched::kSilentCaller;
    if (keys.key_waiting()) {
      call_.tone(1000, 50);
      call_.tone(500, 50);
      keys.ask();
      return Watched::kKey;
    }
  } while (received != wire::NAK);
  return Watched::kSendRequest;
}

void Ready::hang_up_silent() {
  // The call the watch has seen up is one for the call log too.
  call_.call_began(data::CallDirection::kIncoming, "", true);
  call_.trace("NO SEND REQUEST", 'X');
  call_.call_over();
  call_.set_caller_on_line(false);
  call_.station().INITMODEM();  // hangs up
}

void Ready::serve_caller() {
  runtime::Runtime& rt = call_.state().rt;
  show_status(transfer_field::kSecond, "Preparing to Receive");
  call_.call_began(data::CallDirection::kIncoming, "", true, 1);  // the send request came already
  call_.set_caller_on_line(false);
  receiving_.RCVDATA();
  call_.call_over();
  show_status(transfer_field::kSecond, "");
  rt.screen().blank_on_screen(wire::Line::kStatusRow, 2, 1, static_cast<int>(wire::Line::kTraceLength));
  // Another caller came in on the call-back: the watch takes its request.
  if (!call_.caller_on_line()) call_.station().INITMODEM();
}

bool Ready::send_check() {
  data::ProgramState& s = call_.state();
  runtime::Runtime& rt = s.rt;
  s.SEND_PHASE = "1";
  if (call_.caller_on_line()) {
    // A call answered while dialling that brought no send request within a
    // whole watch: nobody is using it. Hang it up before dialling again.
    call_.set_caller_on_line(false);
    call_.station().INITMODEM();
  }
  backoff_ = 0;
  bool tried = false;  // an entry was sent, or its sending failed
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
    call_.station().count_failed_calls(failed_checks_ >= kUncountedChecks);
    sending_.SENDFIL();
    call_.station().count_failed_calls(true);
    // A caller's call came up instead of this one: back to the watch, which
    // serves it, without hanging up; the entry is offered at the next check.
    if (call_.caller_on_line()) return true;
    tried = true;
    if (!queue_scan()) return false;
    s.SEND_PHASE = "2";
    if (s.CALL_FAILED == "1") break;
  }
  if (!tried) return true;  // nothing was sent
  if (s.CALL_FAILED == "1") {
    failed_checks_ = std::min(failed_checks_ + 1, kSpreadSteps);
    backoff_ = static_cast<std::int32_t>(rt.random_below((kFirstSpread << (failed_checks_ - 1)) + 1));
  } else {
    failed_checks_ = 0;
  }
  call_.call_over();
  call_.station().INITMODEM();  // hangs up
  return true;
}

bool Ready::queue_scan() {
  data::ProgramState& s = call_.state();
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

bool Ready::caller_holds_line() {
  if (!call_.station().call_up().value_or(false)) {
    caller_since_.reset();
    return false;
  }
  const std::int32_t now = call_.state().rt.clock();
  if (!caller_since_) caller_since_ = now;
  if (now < *caller_since_) *caller_since_ -= runtime::kHundredthsPerDay;  // midnight has passed
  return now - *caller_since_ > kSendRequestWait;
}

bool Ready::changed_since_scan() const {
  const auto changed = [](std::int64_t now, std::int64_t seen) { return now < 0 || now != seen; };
  return changed(call_.state().LIST.version_elsewhere(), list_seen_) || changed(call_.state().DEST.version_elsewhere(), dest_seen_);
}

void Ready::show_status(int field, std::string_view text) {
  (field == transfer_field::kFirst ? transfer_first_ : transfer_second_) = runtime::centre(text, transfer_field::kWidth);
  call_.state().rt.keys().display(field);
}

}  // namespace protocol
