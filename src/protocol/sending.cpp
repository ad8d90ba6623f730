#include "protocol/sending.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "protocol/layouts.h"
#include "protocol/names.h"
#include "protocol/text.h"
#include "protocol/transfer_times.h"
#include "runtime/host_text.h"
#include "runtime/picture.h"
#include "wire/checks.h"

namespace protocol {

namespace {

namespace key = runtime::key;
using wire::ACK;
using wire::EOT;
using wire::NAK;
using wire::STX;

constexpr int kSendRequests = 5;             // send requests before the call counts as failed
constexpr std::int16_t kRequestSeconds = 4;  // RLINE limit for the answer to one
constexpr std::int32_t kCallBackWait = 6500;  // hundredths: more than 65 seconds gives up
constexpr std::int16_t kCallBackLineSeconds = 5;
constexpr int kAnnouncements = 5;
constexpr double kAnnouncementPause = 1.25;  // longer than the receiver's 1-second line limit
constexpr int kTransmissions = 4;            // of one block before the file is given up
constexpr std::string_view kAnswerOnFirstRing = "AT S0=1 H";

std::string seconds_text(std::int32_t hundredths) {
  char number[32];
  std::snprintf(number, sizeof number, "%.2f", static_cast<double>(hundredths) / 100.0);
  return number;
}

}  // namespace

Sending::Sending(CallContext& call) : call_(call) {
  answer_line_.fill(' ');
  callback_line_.fill(' ');
}

void Sending::SENDFIL() {
  data::ProgramState& s = call_.state();
  answer_line_.fill(' ');
  if (s.SEND_PHASE == "1" && !call_.call_placed(call_.station().DIALNUM())) return;

  std::optional<runtime::Window> response;
  response.emplace(s.rt, response_window_layout());
  if (!first_request()) {
    call_failed();
    return;
  }
  call_.line().progress();

  bool failed = false;
  if (runtime::clip(answer_line_) == "FILE=") {
    XMITFILE();
  } else {
    identify_and_hang_up();
    response.reset();
    // The call-back screen stays up while the file goes on the call-back.
    runtime::FixedString<callback_field::kElapsedWidth> elapsed;
    elapsed.blank();
    runtime::Window screen(s.rt, callback_screen_layout(), {elapsed});
    if (!called_back(elapsed)) {
      give_up_call(true);
      return;
    }
    failed = !name_requested_on_call_back();
  }
  if (call_.line_held()) failed = true;  // the call is hung up, not used for another file
  if (failed) give_up_call(false);
}

bool Sending::first_request() {
  runtime::Keys& keys = call_.state().rt.keys();
  wire::Line& line = call_.line();
  for (int requests = 1;; ++requests) {
    const bool escaped = keys.key_waiting() && keys.ask() == key::Esc;
    if (escaped || requests > kSendRequests || call_.line_held()) return false;
    call_.send_char(NAK);
    answer_line_.fill(' ');
    line.RLINE(answer_line_, kRequestSeconds);
    call_.trace(text(answer_line_), 'I');
    const std::string_view answer = runtime::clip(answer_line_);
    if (answer == "FILE=" || answer == "ID=") return true;
  }
}

void Sending::identify_and_hang_up() {
  data::ProgramState& s = call_.state();
  const std::string identity =
      std::string(wire::kIdentityPrefix) + std::string(s.SET.STATION_ID.clip()) + wire::CR;
  call_.send_line(identity);
  call_.trace(identity, 'O');
  call_.station().escape(station::modem_command::kGuard);
  call_.station().command(kAnswerOnFirstRing, station::modem_command::kLf);
  call_.call_over();
}

bool Sending::called_back(runtime::FixedString<callback_field::kElapsedWidth>& elapsed) {
  runtime::Runtime& rt = call_.state().rt;
  runtime::Keys& keys = rt.keys();
  std::int32_t start = rt.clock();
  while (keys.key_waiting()) keys.ask();  // a key already waiting does not cut the wait short

  for (;;) {
    const std::int32_t now = rt.clock();
    if (start > now) start -= runtime::kHundredthsPerDay;  // midnight has passed
    if (now - start > kCallBackWait) break;
    elapsed = runtime::centre(seconds_text(now - start), callback_field::kElapsedWidth);
    keys.display(callback_field::kElapsed);
    if (keys.key_waiting() && keys.ask() == key::Esc) break;
    callback_line_[0] = ' ';
    call_.line().RBLOCK(std::span(callback_line_).first(1), 1);
    call_.trace(text(std::span(callback_line_).first(1)), 'I');
    if (callback_line_[0] == STX) {
      call_.call_began(data::CallDirection::kIncoming, "", true);
      call_.send_char(STX);
      call_.trace(std::string_view(&STX, 1), 'O');
      return true;
    }
  }
  return false;
}

bool Sending::name_requested_on_call_back() {
  call_.line().RLINE(callback_line_, kCallBackLineSeconds);
  call_.trace(text(callback_line_), 'I');
  if (callback_line_[0] == EOT) {
    count_failed_call();
    return false;
  }
  if (without_controls(text(callback_line_)).starts_with(wire::kAnnouncementPrefix)) XMITFILE();
  return true;
}

// It is read again through DES_ALTERNATE whether or not DIALNUM read it, so
// that the record rewritten is that one. Like DIALNUM's, the count stops at
// 255 instead of going round to 0, which would make a destination that keeps
// failing look new.
void Sending::count_failed_call() {
  data::ProgramState& s = call_.state();
  s.DES.ID = s.LIS.DEST;
  s.DEST.get(data::DES_ALTERNATE);
  if (!s.rt.error().ok()) return;
  if (s.DES.ERR_CNT < 255) ++s.DES.ERR_CNT;
  s.DEST.put();  // a failed rewrite loses the count; nothing is reported
}

void Sending::call_failed() {
  count_failed_call();
  call_.state().CALL_FAILED = "1";
}

void Sending::give_up_call(bool counted) {
  call_.tone(1000, 50);
  call_.tone(2000, 50);
  if (counted)
    call_failed();
  else
    call_.state().CALL_FAILED = "1";
}

void Sending::send_eot() {
  const std::string_view eot(&EOT, 1);
  call_.send(eot);
  call_.trace(eot, 'O');
}

void Sending::mark_unsendable() {
  data::ProgramState& s = call_.state();
  s.LIS.STATUS = "E";
  s.LIST.put();
}

void Sending::refuse_file() {
  send_eot();
  mark_unsendable();
}

void Sending::XMITFILE() {
  data::ProgramState& s = call_.state();
  runtime::Runtime& rt = s.rt;
  const auto failed = [&](data::FileFailure why) {
    s.observer().file_failed(data::CallDirection::kOutgoing, base_name_, why);
  };

  base_name_ = base_name(s.LIS.FILE_NAME.view());
  runtime::ByteFile file(rt.error(), rt.directory());
  file.open(runtime::host_path(s.LIS.FILE_NAME.clip()));  // the host names it in UTF-8
  if (!rt.error().ok()) {
    refuse_file();
    failed(data::FileFailure::kFailed);
    return;
  }
  const std::int64_t size = file.size();
  // Departure: the announcement carries the check of wire/checks.h, which a
  // station keeping to the documented steps never reads.
  switch (announce(wire::announcement::checked(size, base_name_))) {
    case Announcement::kAccepted:
      break;
    case Announcement::kNoCarrier:
      call_.trace("NO CARRIER", 'X');
      failed(data::FileFailure::kFailed);
      call_failed();
      file.close();
      return;
    case Announcement::kUnanswered:
      refuse_file();
      file.close();
      failed(data::FileFailure::kRefused);
      return;
  }
  call_.line().progress();

  start_statistics(size);
  runtime::Window stats(rt, xmit_stats_layout(),
                        {xmit_name_, xmit_length_, xmit_sent_, xmit_statistics_, xmit_remaining_, xmit_elapsed_,
                         xmit_total_});
  rt.keys().display();
  s.observer().file_progress(data::CallDirection::kOutgoing, base_name_, size, 0);
  const Delivery delivery = send_data(file, size);
  file.close();
  if (delivery != Delivery::kWhole) failed(data::FileFailure::kFailed);
  if (delivery == Delivery::kUnreadable) mark_unsendable();
  if (delivery != Delivery::kWhole) return;  // stopped: LIS.STATUS stays "O"
  send_end();
}

// Announces the file up to five times, until the receiver accepts it.
Sending::Announcement Sending::announce(std::string_view announcement) {
  data::ProgramState& s = call_.state();
  wire::Line& line = call_.line();
  reply_ = ' ';
  for (int attempts = 1; reply_ != ACK; ++attempts) {
    // Mend: an announcement that goes unanswered because the call has
    // ended (carrier lost) is a failed call, not a file that cannot be
    // sent: the entry stays "O" for a later call. Documented, the five
    // announcements go down a dead line and the entry becomes "E" until an
    // operator sees it.
    if (!call_.station().call_up().value_or(true)) return Announcement::kNoCarrier;
    if (attempts > kAnnouncements) return Announcement::kUnanswered;
    call_.send(announcement);
    // No answer to it can have come yet (the receiver answers once its line
    // has paused): what is waiting is stale, a request repeated or a reply
    // duplicated, and must not be taken for the answer.
    s.COMM.CLEARCOM(s.COM_PORT);
    call_.trace(announcement, 'O');
    call_.station().WAITER(kAnnouncementPause);
    line.RBLOCK(std::span(&reply_, 1), 1);
    call_.trace(std::string_view(&reply_, 1), 'I');
  }
  return Announcement::kAccepted;
}

void Sending::start_statistics(std::int64_t size) {
  block_number_ = 0;
  transmissions_ = 0;
  file_check_ = 0;
  xmit_name_ = base_name_;
  xmit_length_ = static_cast<std::int32_t>(size);
  xmit_sent_ = 0;
  xmit_statistics_.blank();
  xmit_remaining_ = xmit_elapsed_ = xmit_total_ = 0;
}

Sending::Delivery Sending::send_data(runtime::ByteFile& file, std::int64_t size) {
  data::ProgramState& s = call_.state();
  runtime::Runtime& rt = s.rt;
  runtime::Keys& keys = rt.keys();
  const std::int32_t start = rt.clock();
  // A block size the settings form would not take (below 1) means no size
  // set: the largest block. Above 3072 it is the file buffer's size.
  const std::int64_t wanted = s.SET.SEND_SIZE;
  const std::size_t block_size =
      wanted < 1 ? wire::block::kMaxData : static_cast<std::size_t>(std::min<std::int64_t>(wanted, wire::block::kMaxData));

  for (std::int64_t position = 1; position <= size;) {
    const std::size_t n = file.read(position, std::span(file_buffer_).first(block_size));
    if (!rt.error().ok()) {
      send_eot();
      call_.beep();
      call_.trace("GET ERROR", 'X');
      call_.station().WAITER(2);
      return Delivery::kUnreadable;
    }
    if (keys.key_waiting()) {
      if (keys.ask() == key::Esc) return Delivery::kStopped;
      call_.beep();
    }
    ++block_number_;
    data_length_ = static_cast<std::int16_t>(n);
    const std::string_view data(reinterpret_cast<const char*>(file_buffer_.data()), n);
    block_header_ = wire::block::header(block_number_, data_length_);
    block_trailer_ = wire::block::trailer(s.COMM.COMCRC(data, data_length_));
    file_check_ = wire::crc16(file_check_, data);
    const Answer answer = transmit_block();

    position += static_cast<std::int64_t>(n);
    show_sent(start, size, position - 1);
    if (answer != Answer::kAccepted) {
      block_not_accepted(answer);
      return Delivery::kStopped;
    }
  }
  return Delivery::kWhole;
}

void Sending::send_end() {
  data::ProgramState& s = call_.state();
  block_number_ = 0;
  data_length_ = 0;
  block_header_ = wire::block::header(0, 0);
  // Departure: the end-of-file block's CRC bytes carry the file check, which
  // a station keeping to the documented steps never looks at.
  block_trailer_ = wire::block::end_trailer(file_check_);
  xmit_name_ = runtime::centre(base_name_ + "-FINAL", xmit_field::kWidth);
  s.rt.keys().display(xmit_field::kName);
  // Mend: the entry is "S" only once the end-of-file block is acknowledged.
  // The receiver deletes a file whose end never came, so any other reply is
  // handled as for a data block, and the entry stays "O".
  const Answer answer = transmit_block();
  if (answer != Answer::kAccepted) {
    block_not_accepted(answer);
    s.observer().file_failed(data::CallDirection::kOutgoing, base_name_, data::FileFailure::kFailed);
    return;
  }
  s.LIS.STATUS = "S";
  s.LIST.put();
  s.CALL_FAILED = "0";
  s.observer().file_sent(base_name_);
}

void Sending::block_not_accepted(Answer answer) {
  call_.trace(answer == Answer::kHangUp ? "HANGUP REQ" : "NO RESP", 'X');
  call_.beep();
  call_.station().WAITER(2);
}

Sending::Answer Sending::transmit_block() {
  data::ProgramState& s = call_.state();
  runtime::Runtime& rt = s.rt;
  wire::Line& line = call_.line();
  reply_ = ' ';
  int sent = 0;  // transmissions of this block
  do {
    ++transmissions_;
    if (++sent > kTransmissions || call_.line_held()) return Answer::kUnanswered;
    const std::int32_t t = rt.clock();
    call_.send(text(block_header_));
    if (data_length_ > 0)
      call_.send(std::string_view(reinterpret_cast<const char*>(file_buffer_.data()),
                                  static_cast<std::size_t>(data_length_)));
    call_.send(text(block_trailer_));
    // The receiver answers a block only once its last byte has reached it
    // (a NAK for a damaged one once the rest of it has arrived), so nothing
    // waiting now answers this transmission: a duplicated or late reply to
    // an earlier one is dropped, never taken for this one's ACK.
    s.COMM.CLEARCOM(s.COM_PORT);
    const std::int32_t send_time = rt.clock() - t;
    const std::int32_t w = rt.clock();
    line.RBLOCK(std::span(&reply_, 1), 1);
    // Departure: nothing within the port time-out is waited for once more
    // before the block goes again. A receiver that found the header damaged
    // drains the line until it pauses for the port time-out and only then
    // answers NAK, a moment after the sender's time-out; sent again at once,
    // the block would fall into that drain, and every transmission with it.
    if (reply_ == ' ') line.RBLOCK(std::span(&reply_, 1), 1);
    call_.trace(std::string_view(&reply_, 1), 'I');
    if (reply_ != ' ') line.progress();  // answered, whatever the answer: the transmissions bound it
    const std::int32_t wait_time = rt.clock() - w;
    xmit_statistics_ = runtime::centre(std::to_string(transmissions_) + "/" + std::to_string(block_number_) + "/" +
                                           std::to_string(send_time) + "/" + std::to_string(wait_time) + "/" +
                                           std::to_string(send_time + wait_time),
                                       xmit_field::kWidth);
    rt.keys().display(xmit_field::kStatistics);
  } while (reply_ != ACK && reply_ != EOT);
  return reply_ == EOT ? Answer::kHangUp : Answer::kAccepted;
}

void Sending::show_sent(std::int32_t start, std::int64_t size, std::int64_t sent) {
  data::ProgramState& s = call_.state();
  runtime::Keys& keys = s.rt.keys();
  xmit_sent_ = static_cast<std::int32_t>(sent);
  keys.display(xmit_field::kSent);
  const TransferTimes times = transfer_times(start, s.rt.clock(), size, sent);
  xmit_remaining_ = times.remaining;
  xmit_elapsed_ = times.elapsed;
  xmit_total_ = times.total();
  keys.display(xmit_field::kRemaining, xmit_field::kTotal);
  s.observer().file_progress(data::CallDirection::kOutgoing, base_name_, size, sent);
}

}  // namespace protocol
