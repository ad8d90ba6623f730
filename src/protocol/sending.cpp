// The sending side: SENDFIL gets the connection and the receiver's first
// request, goes through the call-back when the receiver demands it, and hands
// the file to XMITFILE, which announces it, sends it block by block and
// records the outcome in LIS.STATUS.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "protocol/layouts.h"
#include "protocol/names.h"
#include "protocol/protocol.h"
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

std::string_view text(std::span<const char> s) { return {s.data(), s.size()}; }

// The line without its leading characters below 20h.
std::string_view without_controls(std::string_view line) {
  while (!line.empty() && static_cast<unsigned char>(line.front()) < 0x20) line.remove_prefix(1);
  return line;
}

std::string seconds_text(std::int32_t hundredths) {
  char number[32];
  std::snprintf(number, sizeof number, "%.2f", static_cast<double>(hundredths) / 100.0);
  return number;
}

}  // namespace

void Protocol::SENDFIL() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  runtime::Keys& keys = rt.keys();
  answer_line_.fill(' ');

  if (s.SEND_PHASE == "1") {
    const std::uint8_t dialled = station_.DIALNUM();
    if (dialled == station::kCallerOnLine) {  // nothing dialled: the ready state serves the caller
      caller_on_line_ = true;
      return;
    }
    // DIALNUM leaves a good error state behind only when it found the
    // destination and dialled (it rewrote the count): that call ends here.
    if (dialled == 1) {
      if (rt.error().ok()) {
        call_began(data::CallDirection::kOutgoing, s.DES.PHONE.clip(), false);
        call_over();
      }
      return;
    }
    call_began(data::CallDirection::kOutgoing, s.DES.PHONE.clip(), false);
  }

  std::optional<runtime::Window> response;
  response.emplace(rt, response_window_layout());
  result_ = 0;
  for (;;) {
    if (keys.key_waiting() && keys.ask() == key::Esc) result_ = 99;
    if (++result_ > kSendRequests || line_held()) {
      count_failed_call();
      s.CALL_FAILED = "1";
      return;
    }
    send_char(NAK);
    answer_line_.fill(' ');
    line_.RLINE(answer_line_, kRequestSeconds);
    line_.SREC(text(answer_line_), 'I');
    const std::string_view answer = runtime::clip(answer_line_);
    if (answer == "FILE=" || answer == "ID=") break;
  }
  line_.progress();
  result_ = 0;

  if (runtime::clip(answer_line_) == "FILE=") {
    XMITFILE();
  } else {
    // Identification, then hang up and wait to be called back.
    const std::string identity =
        std::string(wire::kIdentityPrefix) + std::string(s.SET.STATION_ID.clip()) + wire::CR;
    s.COMM.SENDLINE(identity, std::string_view(&wire::CR, 1));
    call_.bytes_sent += identity.size();
    line_.SREC(identity, 'O');
    station_.escape(station::modem_command::kGuard);
    station_.command(kAnswerOnFirstRing, station::modem_command::kLf);
    call_over();

    response.reset();
    runtime::FixedString<callback_field::kElapsedWidth> elapsed;
    elapsed.blank();
    runtime::Window screen(rt, callback_screen_layout(), {elapsed});
    std::int32_t start = rt.clock();
    while (keys.key_waiting()) keys.ask();  // a key already waiting does not cut the wait short

    for (;;) {
      const std::int32_t now = rt.clock();
      if (start > now) start -= runtime::kHundredthsPerDay;  // midnight has passed
      if (now - start > kCallBackWait) {
        result_ = 1;
        break;
      }
      elapsed = runtime::centre(seconds_text(now - start), callback_field::kElapsedWidth);
      keys.display(callback_field::kElapsed);
      if (keys.key_waiting() && keys.ask() == key::Esc) {
        result_ = 1;
        break;
      }
      callback_line_[0] = ' ';
      line_.RBLOCK(std::span(callback_line_).first(1), 1);
      line_.SREC(text(std::span(callback_line_).first(1)), 'I');
      if (callback_line_[0] == STX) {
        call_began(data::CallDirection::kIncoming, "", true);
        send_char(STX);
        line_.SREC(std::string_view(&STX, 1), 'O');
        break;
      }
    }
    if (result_ == 1) {
      tone(1000, 50);
      tone(2000, 50);
      count_failed_call();
      s.CALL_FAILED = "1";
      return;
    }
    line_.RLINE(callback_line_, kCallBackLineSeconds);
    line_.SREC(text(callback_line_), 'I');
    if (callback_line_[0] == EOT) {
      count_failed_call();
      result_ = 1;
    } else if (without_controls(text(callback_line_)).starts_with(wire::kAnnouncementPrefix)) {
      XMITFILE();
    }
  }

  if (line_held()) result_ = 1;  // the call is hung up, not used for another file
  if (result_ == 1) {
    tone(1000, 50);
    tone(2000, 50);
    s.CALL_FAILED = "1";
  }
}

// The destination of the entry gets one more failed call. It is read again
// through DES_ALTERNATE whether or not DIALNUM read it, so that the record
// rewritten is that one. Like DIALNUM's, the count stops at 255 instead of
// going round to 0, which would make a destination that keeps failing look new.
void Protocol::count_failed_call() {
  data::ProgramState& s = state_;
  s.DES.ID = s.LIS.DEST;
  s.DEST.get(data::DES_ALTERNATE);
  if (!s.rt.error().ok()) return;
  if (s.DES.ERR_CNT < 255) ++s.DES.ERR_CNT;
  s.DEST.put();  // a failed rewrite loses the count; nothing is reported
}

void Protocol::XMITFILE() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  runtime::Keys& keys = rt.keys();
  const std::string_view eot(&EOT, 1);

  base_name_ = base_name(s.LIS.FILE_NAME.view());
  runtime::ByteFile file(rt.error(), rt.directory());
  file.open(runtime::host_path(s.LIS.FILE_NAME.clip()));  // the host names it in UTF-8
  if (!rt.error().ok()) {
    send(eot);
    line_.SREC(eot, 'O');
    s.LIS.STATUS = "E";
    s.LIST.put();
    s.observer().file_failed(data::CallDirection::kOutgoing, base_name_, data::FileFailure::kFailed);
    return;
  }
  const std::int64_t size = file.size();
  // Departure: the announcement carries the check of wire/checks.h, which a
  // station keeping to the documented steps never reads.
  const std::string announcement = wire::announcement::checked(size, base_name_);

  reply_ = ' ';
  int attempts = 0;
  do {
    // Mend: an announcement that goes unanswered because the call has
    // ended (carrier lost) is a failed call, not a file that cannot be
    // sent: the entry stays "O" for a later call. Documented, the five
    // announcements go down a dead line and the entry becomes "E" until an
    // operator sees it.
    if (!station_.call_up().value_or(true)) {
      attempts = -2;
      break;
    }
    if (++attempts > kAnnouncements) {
      attempts = -1;
      break;
    }
    send(announcement);
    // No answer to it can have come yet (the receiver answers once its line
    // has paused): what is waiting is stale, a request repeated or a reply
    // duplicated, and must not be taken for the answer.
    s.COMM.CLEARCOM(s.COM_PORT);
    line_.SREC(announcement, 'O');
    station_.WAITER(kAnnouncementPause);
    line_.RBLOCK(std::span(&reply_, 1), 1);
    line_.SREC(std::string_view(&reply_, 1), 'I');
  } while (reply_ != ACK);
  if (attempts == -2) {
    line_.SREC("NO CARRIER", 'X');
    s.observer().file_failed(data::CallDirection::kOutgoing, base_name_, data::FileFailure::kFailed);
    count_failed_call();
    s.CALL_FAILED = "1";
    file.close();
    return;
  }
  if (attempts == -1) {
    send(eot);
    line_.SREC(eot, 'O');
    s.LIS.STATUS = "E";
    s.LIST.put();
    file.close();
    s.observer().file_failed(data::CallDirection::kOutgoing, base_name_, data::FileFailure::kRefused);
    return;
  }
  line_.progress();

  std::int64_t position = 1;
  block_number_ = 0;
  std::int16_t status = 0;
  transmissions_ = 0;
  xmit_name_ = base_name_;
  xmit_length_ = static_cast<std::int32_t>(size);
  xmit_sent_ = 0;
  xmit_statistics_.blank();
  xmit_remaining_ = xmit_elapsed_ = xmit_total_ = 0;
  runtime::Window stats(rt, xmit_stats_layout(),
                        {xmit_name_, xmit_length_, xmit_sent_, xmit_statistics_, xmit_remaining_, xmit_elapsed_,
                         xmit_total_});
  keys.display();
  s.observer().file_progress(data::CallDirection::kOutgoing, base_name_, size, 0);
  const std::int32_t start = rt.clock();
  std::uint16_t file_check = 0;  // CRC-16 of every byte sent so far

  // A block size the settings form would not take (below 1) means no size
  // set: the largest block. Above 3072 it is the file buffer's size.
  const std::int64_t wanted = s.SET.SEND_SIZE;
  const std::size_t block_size =
      wanted < 1 ? wire::block::kMaxData : static_cast<std::size_t>(std::min<std::int64_t>(wanted, wire::block::kMaxData));

  while (position <= size) {
    const std::size_t n = file.read(position, std::span(file_buffer_).first(block_size));
    if (!rt.error().ok()) {
      send(eot);
      line_.SREC(eot, 'O');
      beep();
      line_.SREC("GET ERROR", 'X');
      station_.WAITER(2);
      status = 1;
      break;
    }
    if (keys.key_waiting()) {
      if (keys.ask() == key::Esc) {
        status = 2;
        break;
      }
      beep();
    }
    ++block_number_;
    data_length_ = static_cast<std::int16_t>(n);
    const std::string_view data(reinterpret_cast<const char*>(file_buffer_.data()), n);
    block_header_ = wire::block::header(block_number_, data_length_);
    block_trailer_ = wire::block::trailer(s.COMM.COMCRC(data, data_length_));
    file_check = wire::crc16(file_check, data);
    transmit_block();

    position += static_cast<std::int64_t>(n);
    xmit_sent_ = static_cast<std::int32_t>(position - 1);
    keys.display(xmit_field::kSent);
    xmit_times(start, size, position - 1);
    s.observer().file_progress(data::CallDirection::kOutgoing, base_name_, size, position - 1);

    if (block_status_ == -3 || block_status_ == -1) {
      line_.SREC(block_status_ == -3 ? "HANGUP REQ" : "NO RESP", 'X');
      beep();
      station_.WAITER(2);
      status = 2;
      break;
    }
  }
  file.close();
  if (status != 0)
    s.observer().file_failed(data::CallDirection::kOutgoing, base_name_, data::FileFailure::kFailed);
  if (status == 1) {
    s.LIS.STATUS = "E";
    s.LIST.put();
    return;
  }
  if (status == 2) return;  // LIS.STATUS stays "O"

  block_number_ = 0;
  data_length_ = 0;
  block_header_ = wire::block::header(0, 0);
  // Departure: the end-of-file block's CRC bytes carry the file check, which
  // a station keeping to the documented steps never looks at.
  block_trailer_ = wire::block::end_trailer(file_check);
  xmit_name_ = runtime::centre(base_name_ + "-FINAL", xmit_field::kWidth);
  keys.display(xmit_field::kName);
  transmit_block();
  // Mend: the entry is "S" only once the end-of-file block is acknowledged.
  // The receiver deletes a file whose end never came, so any other reply is
  // handled as for a data block, and the entry stays "O".
  if (block_status_ != 0) {
    line_.SREC(block_status_ == -3 ? "HANGUP REQ" : "NO RESP", 'X');
    beep();
    station_.WAITER(2);
    s.observer().file_failed(data::CallDirection::kOutgoing, base_name_, data::FileFailure::kFailed);
    return;
  }
  s.LIS.STATUS = "S";
  s.LIST.put();
  s.CALL_FAILED = "0";
  s.observer().file_sent(base_name_);
}

// One block, sent up to four times until it is answered with ACK or EOT.
// block_status_: 0 accepted, -1 no ACK after four transmissions, -3 EOT.
void Protocol::transmit_block() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  block_status_ = 0;
  reply_ = ' ';
  do {
    ++transmissions_;
    if (++block_status_ > kTransmissions || line_held()) {
      block_status_ = -1;
      break;
    }
    const std::int32_t t = rt.clock();
    send(text(block_header_));
    if (data_length_ > 0)
      send(std::string_view(reinterpret_cast<const char*>(file_buffer_.data()),
                            static_cast<std::size_t>(data_length_)));
    send(text(block_trailer_));
    // The receiver answers a block only once its last byte has reached it
    // (a NAK for a damaged one once the rest of it has arrived), so nothing
    // waiting now answers this transmission: a duplicated or late reply to
    // an earlier one is dropped, never taken for this one's ACK.
    s.COMM.CLEARCOM(s.COM_PORT);
    const std::int32_t send_time = rt.clock() - t;
    const std::int32_t w = rt.clock();
    line_.RBLOCK(std::span(&reply_, 1), 1);
    // Departure: nothing within the port time-out is waited for once more
    // before the block goes again. A receiver that found the header damaged
    // drains the line until it pauses for the port time-out and only then
    // answers NAK, a moment after the sender's time-out; sent again at once,
    // the block would fall into that drain, and every transmission with it.
    if (reply_ == ' ') line_.RBLOCK(std::span(&reply_, 1), 1);
    line_.SREC(std::string_view(&reply_, 1), 'I');
    if (reply_ != ' ') line_.progress();  // answered, whatever the answer: the transmissions bound it
    const std::int32_t wait_time = rt.clock() - w;
    xmit_statistics_ = runtime::centre(std::to_string(transmissions_) + "/" + std::to_string(block_number_) + "/" +
                                           std::to_string(send_time) + "/" + std::to_string(wait_time) + "/" +
                                           std::to_string(send_time + wait_time),
                                       xmit_field::kWidth);
    rt.keys().display(xmit_field::kStatistics);
  } while (reply_ != ACK && reply_ != EOT);
  if (block_status_ > 0) block_status_ = 0;
  if (reply_ == EOT) block_status_ = -3;
}

void Protocol::xmit_times(std::int32_t start, std::int64_t size, std::int64_t sent) {
  runtime::Runtime& rt = state_.rt;
  const std::int32_t now = rt.clock();
  if (start > now) start -= runtime::kHundredthsPerDay;
  const std::int32_t elapsed = now - start;
  // The rate in bytes a hundredth; no rate yet (nothing sent, no time
  // passed) gives 0.
  const double rate = elapsed > 0 ? static_cast<double>(sent) / elapsed : 0.0;
  const auto remaining = rate > 0 ? static_cast<std::int32_t>(static_cast<double>(size - sent) / rate) : 0;
  xmit_remaining_ = remaining;
  xmit_elapsed_ = elapsed;
  xmit_total_ = remaining + elapsed;
  rt.keys().display(xmit_field::kRemaining, xmit_field::kTotal);
}

}  // namespace protocol
