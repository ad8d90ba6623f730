// The receiving side: RCVDATA identifies and calls back the caller when the
// station demands call-back, then asks for files one after another, creates
// each in the receive directory and takes in its blocks with CRC checks,
// acknowledgements and repeat requests.
#include <algorithm>
#include <charconv>
#include <string>

#include "protocol/layouts.h"
#include "protocol/names.h"
#include "protocol/protocol.h"
#include "runtime/picture.h"
#include "wire/checks.h"

namespace protocol {

namespace {

namespace key = runtime::key;
using wire::ACK;
using wire::EOT;
using wire::NAK;
using wire::SOH;
using wire::STX;

constexpr int kRequests = 4;                 // requests without an answer line end the exchange
constexpr std::int16_t kRequestSeconds = 1;  // RLINE limit for the answer to one
constexpr int kSynchronisations = 10;        // STX sent before the call-back gives up
constexpr int kBlockTries = 6;               // attempts at one block
constexpr std::int16_t kBadHeaderDrain = 3000;
// Lines read after the name request before the exchange gives up on them
// (mend, read_announcement).
constexpr int kAnnouncementReads = 5;
// Before a NAK the line is let fall quiet for this long, looked at up to this
// many times (the longest block takes some 13 seconds at 2400 baud).
constexpr double kSettleSeconds = 0.2;
constexpr int kSettleChecks = 100;
constexpr std::int32_t kBytesWaiting = 2;  // BUFFERSTATUS: received bytes wait
constexpr std::string_view kHangUp = "AT H";

std::string_view text(std::span<const char> s) { return {s.data(), s.size()}; }
bool blank(std::span<const char> s) { return runtime::clip(s).empty(); }

std::int64_t number_in(std::string_view digits) {
  digits = runtime::clip(digits);
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

}  // namespace

void Protocol::RCVDATA() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  using namespace receive_field;
  receive_first_.blank();
  receive_second_.blank();
  receive_third_.blank();
  receive_name_.blank();
  receive_remaining_ = receive_elapsed_ = receive_total_ = 0;
  receive_file_naks_.blank();
  receive_block_naks_.blank();
  runtime::Window window(rt, receive_status_layout(),
                         {receive_first_, receive_name_, receive_second_, receive_third_, receive_remaining_,
                          receive_elapsed_, receive_total_, receive_file_naks_, receive_block_naks_});
  rt.keys().display();
  called_back_ = 0;
  aborted_ = 0;

  for (;;) {
    show_receive(kFirst, "IN RECEIVE....");
    if (s.SET.CALLBACK == "N" || called_back_ == 1) {
      show_receive(kSecond, "Waiting for file name...");
      file_naks_ = block_naks_ = 0;
      receive_file_naks_.blank();
      receive_block_naks_.blank();
      rt.keys().display(kFileNaks, kBlockNaks);
      request_ = wire::kNameRequest;
      request_exchange();
      if (status_ == -1) return;
      if (!read_announcement()) return;
      file_reception();
      if (aborted_ != 0) return;
      continue;
    }

    // Identification and call-back.
    line_.RLINE(line_text_, 0);
    line_.SREC(text(line_text_), 'I');
    while (!blank(line_text_)) line_.RLINE(line_text_, 0);
    request_ = wire::kIdentityRequest;
    request_exchange();
    if (status_ == -1) {
      line_.SREC("TIMEOUT ERROR...", 'X');
      tone(500, 100);
      return;
    }
    if (line_text_[0] == EOT) {
      line_.SREC("HANGUP REQUESTED", 'X');
      tone(500, 100);
      return;
    }
    std::string_view line = text(line_text_);
    while (!line.empty() && static_cast<unsigned char>(line.front()) < 0x20) line.remove_prefix(1);
    if (!line.starts_with(wire::kIdentityPrefix)) {
      line_.SREC("NO ID RECEIVED....", 'X');
      tone(500, 100);
      send_char(EOT);
      return;
    }
    // Characters 4 to 23: the identity, blank-padded to the field.
    s.DES.DESTINATION = line.substr(wire::kIdentityPrefix.size(), s.DES.DESTINATION.size());
    s.DEST.get(data::DES_PRIMARY);
    status_ = 0;
    if (!rt.error().ok()) {
      status_ = 1;
      line_.SREC("INVALID DEST " + std::string(s.DES.DESTINATION.view()), 'X');
      tone(500, 100);
      send_char(EOT);
    }
    station_.escape(station::modem_command::kGuard);
    s.COMM.SENDLINE(std::string_view("AT H \r\n"), std::string_view("\n"));
    s.observer().modem_text("AT H \r\n");
    station_.WAITER(1);
    line_.SREC(kHangUp, 'O');
    station_.WAITER(1.5);
    call_over();
    if (status_ == 1) return;

    // LIS.DEST takes the caller's ID as the files have it (8 bits). Mend: the
    // destination found is dialled by its whole DES.ID, so that a caller
    // whose ID is above 255 is not called back at another station's number.
    const std::int16_t caller = s.DES.ID;
    s.LIS.DEST = static_cast<std::uint8_t>(caller);
    status_ = station_.DIALNUM(caller);
    if (status_ == station::kCallerOnLine) {  // another station called meanwhile: the ready state serves it
      caller_on_line_ = true;
      return;
    }
    if (status_ == 1) {
      if (rt.error().ok()) {
        call_began(data::CallDirection::kOutgoing, s.DES.PHONE.clip(), false);
        call_over();
      }
      return;
    }
    call_began(data::CallDirection::kOutgoing, s.DES.PHONE.clip(), false);

    line_text_.fill(' ');
    status_ = 0;
    for (;;) {
      if (++status_ > kSynchronisations || line_held()) {
        status_ = -1;
        break;
      }
      station_.WAITER(2);
      send_char(STX);
      line_.SREC(std::string_view(&STX, 1), 'O');
      line_.RBLOCK(line_text_, 255);
      if (text(line_text_).find(STX) != std::string_view::npos) break;
    }
    if (status_ == -1) {
      tone(500, 100);
      line_.SREC("NO ACK", 'X');
      station_.WAITER(3);
      return;
    }
    called_back_ = 1;
    line_.progress();
  }
}

void Protocol::request_exchange() {
  status_ = 0;
  line_text_.fill(' ');
  while (blank(line_text_)) {
    if (++status_ > kRequests || line_held()) {
      status_ = -1;
      return;
    }
    send(request_);
    line_.SREC(request_, 'O');
    line_text_.fill(' ');
    line_.RLINE(line_text_, kRequestSeconds);
    line_.SREC(text(line_text_), 'I');
  }
}

// Looks at the answer to the name request in line_text_ until it is an
// announcement to take (true; line_text_ holds it) or the file exchange ends
// (false; EOT has been sent when the sender is to stop). Documented: anything
// but an announcement, or one whose name is blank, "." or "..", is answered
// with EOT and ends the exchange. Mends: a line of nothing but control
// characters (send requests: the sender did not hear the request) is
// answered with the request again, and a damaged announcement (not starting
// with "FILE=", no comma, or more than 20 characters after the comma without
// a check that holds, wire/checks.h) with NAK, after which the sender
// announces again. A sender keeping to the documented steps takes the NAK as
// no acceptance and announces again too; it never sends more than 20
// characters after the comma, so its announcements are taken as before.
bool Protocol::read_announcement() {
  for (int reads = 0;;) {
    if (line_held()) return false;
    std::string_view line = text(line_text_);
    while (!line.empty() && static_cast<unsigned char>(line.front()) < 0x20 && line.front() != EOT)
      line.remove_prefix(1);
    line = runtime::clip(line);
    if (!line.empty() && line.front() == EOT) break;
    const wire::announcement::Kind kind = wire::announcement::examine(line);
    if (!line.empty() && kind != wire::announcement::Kind::kDamaged) {
      if (!acceptable_name(received_name(line))) {
        state_.observer().file_failed(data::CallDirection::kIncoming, received_name(line),
                                      data::FileFailure::kRefused);
        break;
      }
      return true;
    }
    if (++reads > kAnnouncementReads) break;
    if (line.empty()) {
      request_exchange();
      if (status_ == -1) return false;
      continue;
    }
    send_char(NAK);  // no "X" trace: nothing has failed yet
    // The sender announces again at once, or some 1.25 seconds later when
    // it did not hear the NAK: within the first byte's port time-out.
    line_text_.fill(' ');
    line_.RLINE(line_text_, kRequestSeconds);
    line_.SREC(text(line_text_), 'I');
    if (blank(line_text_)) {
      request_exchange();
      if (status_ == -1) return false;
    }
  }
  send_char(EOT);
  return false;
}

// Entered with the announcement in line_text_ (leading control characters
// other than EOT dropped by the caller: they are looked past here too).
void Protocol::file_reception() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  using namespace receive_field;
  std::string_view line = text(line_text_);
  while (!line.empty() && static_cast<unsigned char>(line.front()) < 0x20) line.remove_prefix(1);
  line = runtime::clip(line);

  show_receive(kSecond, "Opening File....");
  const std::string name = received_name(line);
  // The file is written under kPartialName and given its name only once it
  // is whole (departure: documented, the name is created here, replacing an
  // earlier file, and an abandoned file is deleted). An earlier file of the
  // name stays as it was until then; a station stopped half-way leaves
  // nothing under the name, and its partial file goes at its next start.
  const std::filesystem::path path = received_path(s.SET.RECVDIR.view(), name);
  const std::filesystem::path partial = received_path(s.SET.RECVDIR.view(), kPartialName);
  const std::string_view size_text = announced_size(line);
  receive_name_ = runtime::centre(name + "/" + std::string(size_text), kNameWidth);
  rt.keys().display(kName);

  received_file_.close();
  // Mend: a name that would land on one of the station's own files (its data
  // files, help file, the host's machine file, phone book, call log) is
  // refused as a name that cannot be created is: a caller could otherwise
  // replace the destinations and the phone book and have the station dial it.
  const auto refused = [&] {
    s.observer().file_failed(data::CallDirection::kIncoming, name, data::FileFailure::kRefused);
  };
  if (rt.own_files().holds(path)) {
    line_.SREC("OWN FILE REFUSED " + name, 'X');
    refused();
    return;
  }
  // Mend: a link planted at the file's name in the receive directory is
  // refused (the directory itself may be one); the file's name is only ever
  // given by a rename, which would replace the link, not write through it.
  received_file_.refuse_link(path);
  if (!rt.error().ok()) {  // no ACK: the caller's announcement goes unanswered
    refused();
    return;
  }
  received_file_.create(partial, runtime::SymbolicLinks::kRefuse);
  if (!rt.error().ok()) {
    refused();
    return;
  }
  std::int64_t write_position = 1;
  reception_ = Reception{};
  reception_.checked = wire::announcement::examine(line) == wire::announcement::Kind::kChecked;
  reception_.announcement = std::string(line);
  reception_.size = number_in(size_text);
  s.COMM.CLEARCOM(s.COM_PORT);  // anything after the announcement
  send_char(ACK);
  line_.progress();

  show_receive(kFirst, "* * * Receiving File * * *");
  show_receive(kSecond, "~~");
  show_receive(kThird, "");
  std::int32_t start = rt.clock();
  s.observer().file_progress(data::CallDirection::kIncoming, name, reception_.size, 0);

  std::int32_t expected = 0;
  for (;;) {
    ++expected;
    block_reception(expected);
    if (status_ == -1) {
      send_char(EOT);
      status_ = 2;
      received_file_.close();
      aborted_ = 1;
      received_file_.remove();
      s.observer().file_failed(data::CallDirection::kIncoming, name, data::FileFailure::kFailed);
      return;
    }
    // block_reception returns only the block expected or the end of the
    // file, unanswered: the answer says the block is stored.
    const std::int16_t length = wire::block::length(received_header_);
    if (length == 0) {
      received_file_.rename(path, runtime::SymbolicLinks::kRefuse);
      if (!rt.error().ok()) break;
      send_char(ACK);
      s.observer().file_received(path.string());
      return;
    }
    show_receive(kSecond, std::to_string(expected) + "-" + std::to_string(length));
    const auto data = std::span(received_data_).first(static_cast<std::size_t>(length));
    received_file_.write(write_position, std::as_bytes(data));
    // Departure: a write that fails ends the file like a failed rename (the
    // documented station acknowledged the block first and kept the file as
    // far as written, under its name).
    if (!rt.error().ok()) break;
    send_char(ACK);
    write_position += length;
    reception_.count += length;
    reception_.crc = wire::crc16(reception_.crc, data);
    reception_.last_length = length;
    reception_.last_crc = {received_data_[static_cast<std::size_t>(length)],
                           received_data_[static_cast<std::size_t>(length) + 1]};
    show_receive(kThird, "Received=" + std::to_string(write_position - 1));
    s.observer().file_progress(data::CallDirection::kIncoming, name, reception_.size, write_position - 1);

    const std::int32_t now = rt.clock();
    if (start > now) start -= runtime::kHundredthsPerDay;
    const std::int32_t elapsed = now - start;
    const double received = static_cast<double>(write_position - 1);
    const double rate = elapsed > 0 ? received / elapsed : 0.0;
    const auto remaining =
        rate > 0 ? static_cast<std::int32_t>((static_cast<double>(reception_.size) - received) / rate) : 0;
    receive_remaining_ = remaining;
    receive_elapsed_ = elapsed;
    receive_total_ = remaining + elapsed;
    rt.keys().display(kRemaining, kTotal);
  }
  // The file could not be stored or named: the sender is told to stop (it
  // leaves its entry to send again), the partial file goes, an earlier file
  // of the name stays, and the next file is asked for.
  send_char(EOT);
  received_file_.remove();
  s.observer().file_failed(data::CallDirection::kIncoming, name, data::FileFailure::kFailed);
}

// Receives one acceptable block into received_header_ and received_data_:
// the block expected, or the end of the file, left for file_reception to
// answer; status_ -1 when none came in six attempts or the operator pressed
// Esc. A block header is not under the CRC, and the end-of-file block has no
// CRC at all, so what the header says is checked against what it can be
// (mends; documented, only the data's CRC is checked and everything else is
// acknowledged):
// - number 0 is the end of the file only with length 0, and length 0 only
//   has number 0: either alone is a damaged header, NAK;
// - a number above the one expected is a damaged header, NAK (documented:
//   ACK, then EOT, and the file is abandoned);
// - a number below it is a repeat (ACK, not stored) only when it is the
//   block just stored again: number expected - 1, its length and its CRC;
//   anything else is damaged, NAK;
// - from a sender of ours (its announcement carried the check), the end of
//   the file must carry the check of the bytes stored, and their count must
//   be the size announced; else NAK, and the end comes again.
// A sender keeping to the documented steps sends every one of these blocks
// again on the NAK, so it delivers as before.
void Protocol::block_reception(std::int32_t expected) {
  data::ProgramState& s = state_;
  runtime::Keys& keys = s.rt.keys();
  status_ = 0;
  int tries = 0;
  block_naks_ = 0;
  for (;;) {
    if (keys.key_waiting()) {
      if (keys.ask() == key::Esc) {
        status_ = -1;
        return;
      }
      beep();
    }
    if (++tries > kBlockTries || line_held()) {
      status_ = -1;
      return;
    }
    received_header_.fill(' ');
    const std::size_t taken = line_.bytes_taken();
    line_.RBLOCK(received_header_, static_cast<std::int16_t>(wire::block::kHeaderSize));
    if (received_header_[wire::block::kStart] != SOH) {
      tone(2000, 25);
      line_.RBLOCK(received_data_, kBadHeaderDrain);
      tone(4000, 25);
      // Mend: the announcement again, before the first block, means the
      // sender did not hear its ACK; it is answered so (documented: NAK,
      // which the sender takes as no acceptance, five times, and gives the
      // file up as one that cannot be sent).
      if (expected == 1 && repeated_announcement()) {
        send_char(ACK);
        continue;
      }
      reject_block(true);
      continue;
    }
    std::int16_t length = wire::block::length(received_header_);
    const int to_read = std::min<int>(length + static_cast<int>(wire::block::kTrailerSize), INT16_MAX);
    line_.RBLOCK(received_data_, static_cast<std::int16_t>(to_read));
    // A transmission that came whole is progress, whatever its check says:
    // the tries bound how often it can be.
    if (line_.bytes_taken() - taken == wire::block::kHeaderSize + static_cast<std::size_t>(to_read)) line_.progress();
    // An impossible length is taken as 1, in the header too (the CRC is then
    // taken over one byte, which a garbage block fails).
    if (length < 0 || length > static_cast<std::int16_t>(wire::block::kMaxData)) {
      length = 1;
      received_header_ = wire::block::header(wire::block::number(received_header_), length);
    }
    if (length != 0) {
      const wire::block::Trailer crc = wire::block::trailer(s.COMM.COMCRC(received_data_, length));
      const auto at = static_cast<std::size_t>(length);
      if (crc[0] != received_data_[at] || crc[1] != received_data_[at + 1]) {
        reject_block();
        continue;
      }
    }
    const std::int32_t number = wire::block::number(received_header_);
    if ((number == 0) != (length == 0)) {
      reject_block();
      continue;
    }
    if (number == 0) {
      if (reception_.checked && (reception_.count != reception_.size ||
                                 wire::block::file_check(received_data_) != reception_.crc)) {
        reject_block();
        continue;
      }
      return;
    }
    if (number == expected) return;
    const auto at = static_cast<std::size_t>(length);
    if (number == expected - 1 && length == reception_.last_length && received_data_[at] == reception_.last_crc[0] &&
        received_data_[at + 1] == reception_.last_crc[1]) {
      send_char(ACK);  // a repeat of the block just stored: not stored again
      continue;
    }
    reject_block();
  }
}

// What was drained after a header without SOH, with the header, is the
// announcement of the file being received.
bool Protocol::repeated_announcement() const {
  std::string seen(received_header_.data(), received_header_.size());
  seen += text(received_data_);
  std::string_view line = seen;
  while (!line.empty() && static_cast<unsigned char>(line.front()) < 0x20) line.remove_prefix(1);
  return runtime::clip(line) == reception_.announcement;
}

void Protocol::reject_block(bool drained) {
  if (!drained) {
    beep();
    // Mend: what is still arriving of the transmission is dropped before
    // the NAK (the sender sends again only once it has the NAK, so nothing
    // after it is lost). Documented, the NAK goes at once: after a byte
    // doubled on the line, the rest of the block came as the next header,
    // which was drained together with the block sent again, and one fault
    // cost two transmissions.
    data::ProgramState& s = state_;
    for (int i = 0; i < kSettleChecks; ++i) {
      station_.WAITER(kSettleSeconds);
      if ((s.COMM.BUFFERSTATUS(s.COM_PORT) & kBytesWaiting) == 0) break;
      s.COMM.CLEARCOM(s.COM_PORT);
    }
  }
  ++file_naks_;
  ++block_naks_;
  show_naks();
  send_char(NAK);
}

void Protocol::clear_partial_reception() {
  data::ProgramState& s = state_;
  runtime::ErrorState& errors = s.rt.error();
  s.SETTINGS.get(runtime::RecordPointer{1});
  if (errors.ok()) {
    runtime::ByteFile partial(errors, s.rt.directory());
    partial.open(received_path(s.SET.RECVDIR.view(), kPartialName));
    if (errors.ok()) partial.remove();
  }
  errors.clear();  // nothing to clear is no failure
}

void Protocol::show_receive(int field, std::string_view message) {
  using namespace receive_field;
  runtime::FixedString<kStatusWidth>& target =
      field == kFirst ? receive_first_ : field == kSecond ? receive_second_ : receive_third_;
  target = runtime::centre(message, kStatusWidth);
  state_.rt.keys().display(field);
}

void Protocol::show_naks() {
  using namespace receive_field;
  receive_file_naks_ = std::to_string(file_naks_);
  receive_block_naks_ = std::to_string(block_naks_);
  state_.rt.keys().display(kFileNaks, kBlockNaks);
}

}  // namespace protocol
