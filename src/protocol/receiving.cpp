#include "protocol/receiving.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "protocol/layouts.h"
#include "protocol/names.h"
#include "protocol/text.h"
#include "protocol/transfer_times.h"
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

bool blank(std::span<const char> s) { return runtime::clip(s).empty(); }

std::int64_t number_in(std::string_view digits) {
  digits = runtime::clip(digits);
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

}  // namespace

Receiving::Receiving(CallContext& call)
    : call_(call), received_file_(call.state().rt.error(), call.state().rt.directory()) {
  line_text_.fill(' ');
}

void Receiving::RCVDATA() {
  data::ProgramState& s = call_.state();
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

  bool called_back = false;
  for (;;) {
    show_receive(kFirst, "IN RECEIVE....");
    if (s.SET.CALLBACK == "N" || called_back) {
      if (!next_file()) return;
    } else {
      if (!call_back()) return;
      called_back = true;
    }
  }
}

bool Receiving::call_back() {
  const Caller caller = identify_caller();
  if (caller == Caller::kNone) return false;
  hang_up();
  return caller == Caller::kKnown && dial_caller() && synchronise();
}

// The caller's identity, asked for once what it sent with its send request
// has been read; a caller known by it is looked up in DES (an unknown one has
// been sent EOT).
Receiving::Caller Receiving::identify_caller() {
  data::ProgramState& s = call_.state();
  wire::Line& line = call_.line();
  line.RLINE(line_text_, 0);
  call_.trace(text(line_text_), 'I');
  while (!blank(line_text_)) line.RLINE(line_text_, 0);
  if (!request_exchange(wire::kIdentityRequest)) {
    give_up_call("TIMEOUT ERROR...");
    return Caller::kNone;
  }
  if (line_text_[0] == EOT) {
    give_up_call("HANGUP REQUESTED");
    return Caller::kNone;
  }
  const std::string_view identity = without_controls(text(line_text_));
  if (!identity.starts_with(wire::kIdentityPrefix)) {
    give_up_call("NO ID RECEIVED....");
    call_.send_char(EOT);
    return Caller::kNone;
  }
  // Characters 4 to 23: the identity, blank-padded to the field.
  s.DES.DESTINATION = identity.substr(wire::kIdentityPrefix.size(), s.DES.DESTINATION.size());
  s.DEST.get(data::DES_PRIMARY);
  if (s.rt.error().ok()) return Caller::kKnown;
  give_up_call("INVALID DEST " + std::string(s.DES.DESTINATION.view()));
  call_.send_char(EOT);
  return Caller::kUnknown;
}

void Receiving::hang_up() {
  data::ProgramState& s = call_.state();
  station::StationControl& station = call_.station();
  station.escape(station::modem_command::kGuard);
  s.COMM.SENDLINE(std::string_view("AT H \r\n"), std::string_view("\n"));
  s.observer().modem_text("AT H \r\n");
  station.WAITER(1);
  call_.trace(kHangUp, 'O');
  station.WAITER(1.5);
  call_.call_over();
}

// LIS.DEST takes the caller's ID as the files have it (8 bits). Mend: the
// destination found is dialled by its whole DES.ID, so that a caller whose ID
// is above 255 is not called back at another station's number.
bool Receiving::dial_caller() {
  data::ProgramState& s = call_.state();
  const std::int16_t caller = s.DES.ID;
  s.LIS.DEST = static_cast<std::uint8_t>(caller);
  return call_.call_placed(call_.station().DIALNUM(caller));
}

bool Receiving::synchronise() {
  station::StationControl& station = call_.station();
  line_text_.fill(' ');
  for (int sent = 1;; ++sent) {
    if (sent > kSynchronisations || call_.line_held()) {
      call_.tone(500, 100);
      call_.trace("NO ACK", 'X');
      station.WAITER(3);
      return false;
    }
    station.WAITER(2);
    call_.send_char(STX);
    call_.trace(std::string_view(&STX, 1), 'O');
    call_.line().RBLOCK(line_text_, 255);
    if (text(line_text_).find(STX) != std::string_view::npos) break;
  }
  call_.line().progress();
  return true;
}

void Receiving::give_up_call(std::string_view why) {
  call_.trace(why, 'X');
  call_.tone(500, 100);
}

bool Receiving::next_file() {
  using namespace receive_field;
  show_receive(kSecond, "Waiting for file name...");
  file_naks_ = block_naks_ = 0;
  receive_file_naks_.blank();
  receive_block_naks_.blank();
  call_.state().rt.keys().display(kFileNaks, kBlockNaks);
  return request_exchange(wire::kNameRequest) && read_announcement() && file_reception();
}

bool Receiving::request_exchange(std::string_view request) {
  wire::Line& line = call_.line();
  line_text_.fill(' ');
  for (int requests = 1; blank(line_text_); ++requests) {
    if (requests > kRequests || call_.line_held()) return false;
    call_.send(request);
    call_.trace(request, 'O');
    line_text_.fill(' ');
    line.RLINE(line_text_, kRequestSeconds);
    call_.trace(text(line_text_), 'I');
  }
  return true;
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
bool Receiving::read_announcement() {
  for (int reads = 0;;) {
    if (call_.line_held()) return false;
    const std::string_view line = runtime::clip(without_controls(text(line_text_), EOT));
    if (!line.empty() && line.front() == EOT) break;
    const wire::announcement::Kind kind = wire::announcement::examine(line);
    if (!line.empty() && kind != wire::announcement::Kind::kDamaged) {
      if (!acceptable_name(received_name(line))) {
        call_.state().observer().file_failed(data::CallDirection::kIncoming, received_name(line),
                                             data::FileFailure::kRefused);
        break;
      }
      return true;
    }
    if (++reads > kAnnouncementReads) break;
    if (line.empty()) {
      if (!request_exchange(wire::kNameRequest)) return false;
      continue;
    }
    call_.send_char(NAK);  // no "X" trace: nothing has failed yet
    // The sender announces again at once, or some 1.25 seconds later when
    // it did not hear the NAK: within the first byte's port time-out.
    line_text_.fill(' ');
    call_.line().RLINE(line_text_, kRequestSeconds);
    call_.trace(text(line_text_), 'I');
    if (blank(line_text_) && !request_exchange(wire::kNameRequest)) return false;
  }
  call_.send_char(EOT);
  return false;
}

// Entered with the announcement in line_text_ (leading control characters
// other than EOT dropped by the caller: they are looked past here too). A
// name that is refused, or a file that cannot be stored or named, leaves the
// exchange to ask for the next file.
bool Receiving::file_reception() {
  data::ProgramState& s = call_.state();
  using namespace receive_field;
  const std::string_view line = runtime::clip(without_controls(text(line_text_)));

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
  s.rt.keys().display(kName);

  if (!open_partial(name, path, partial)) {  // no ACK: the caller's announcement goes unanswered
    s.observer().file_failed(data::CallDirection::kIncoming, name, data::FileFailure::kRefused);
    return true;
  }
  accept(line, size_text);
  show_receive(kFirst, "* * * Receiving File * * *");
  show_receive(kSecond, "~~");
  show_receive(kThird, "");
  return take_blocks(name, path);
}

bool Receiving::open_partial(const std::string& name, const std::filesystem::path& path,
                             const std::filesystem::path& partial) {
  runtime::Runtime& rt = call_.state().rt;
  received_file_.close();
  // Mend: a name that would land on one of the station's own files (its data
  // files, help file, the host's machine file, phone book, call log) is
  // refused as a name that cannot be created is: a caller could otherwise
  // replace the destinations and the phone book and have the station dial it.
  if (rt.own_files().holds(path)) {
    call_.trace("OWN FILE REFUSED " + name, 'X');
    return false;
  }
  // Mend: a link planted at the file's name in the receive directory is
  // refused (the directory itself may be one); the file's name is only ever
  // given by a rename, which would replace the link, not write through it.
  received_file_.refuse_link(path);
  if (!rt.error().ok()) return false;
  received_file_.create(partial, runtime::SymbolicLinks::kRefuse);
  return rt.error().ok();
}

void Receiving::accept(std::string_view announcement, std::string_view size_text) {
  data::ProgramState& s = call_.state();
  reception_ = Reception{};
  reception_.checked = wire::announcement::examine(announcement) == wire::announcement::Kind::kChecked;
  reception_.announcement = std::string(announcement);
  reception_.size = number_in(size_text);
  s.COMM.CLEARCOM(s.COM_PORT);  // anything after the announcement
  call_.send_char(ACK);
  call_.line().progress();
}

bool Receiving::take_blocks(const std::string& name, const std::filesystem::path& path) {
  data::ProgramState& s = call_.state();
  runtime::Runtime& rt = s.rt;
  std::int32_t start = rt.clock();
  s.observer().file_progress(data::CallDirection::kIncoming, name, reception_.size, 0);

  for (std::int32_t expected = 1;; ++expected) {
    if (!block_reception(expected)) {
      call_.send_char(EOT);
      received_file_.close();
      received_file_.remove();
      s.observer().file_failed(data::CallDirection::kIncoming, name, data::FileFailure::kFailed);
      return false;
    }
    // block_reception returns only the block expected or the end of the
    // file, unanswered: the answer says the block is stored.
    const std::int16_t length = wire::block::length(received_header_);
    if (length == 0) {
      received_file_.rename(path, runtime::SymbolicLinks::kRefuse);
      if (!rt.error().ok()) break;
      call_.send_char(ACK);
      s.observer().file_received(path.string());
      return true;
    }
    show_receive(receive_field::kSecond, std::to_string(expected) + "-" + std::to_string(length));
    if (!store_block(length)) break;
    show_received(name, start);
  }
  // The file could not be stored or named: the sender is told to stop (it
  // leaves its entry to send again), the partial file goes, an earlier file
  // of the name stays, and the next file is asked for.
  call_.send_char(EOT);
  received_file_.remove();
  s.observer().file_failed(data::CallDirection::kIncoming, name, data::FileFailure::kFailed);
  return true;
}

bool Receiving::store_block(std::int16_t length) {
  const auto at = static_cast<std::size_t>(length);
  const auto data = std::span(received_data_).first(at);
  received_file_.write(reception_.count + 1, std::as_bytes(data));
  // Departure: a write that fails ends the file like a failed rename (the
  // documented station acknowledged the block first and kept the file as
  // far as written, under its name).
  if (!call_.state().rt.error().ok()) return false;
  call_.send_char(ACK);
  reception_.count += length;
  reception_.crc = wire::crc16(reception_.crc, data);
  reception_.last_length = length;
  reception_.last_crc = {received_data_[at], received_data_[at + 1]};
  return true;
}

// Receives one acceptable block into received_header_ and received_data_:
// the block expected, or the end of the file, left for take_blocks to
// answer; false when none came in six attempts or the operator pressed Esc.
bool Receiving::block_reception(std::int32_t expected) {
  runtime::Keys& keys = call_.state().rt.keys();
  block_naks_ = 0;
  for (int tries = 1;; ++tries) {
    if (keys.key_waiting()) {
      if (keys.ask() == key::Esc) return false;
      call_.beep();
    }
    if (tries > kBlockTries || call_.line_held()) return false;
    if (!read_block()) {
      // Mend: the announcement again, before the first block, means the
      // sender did not hear its ACK; it is answered so (documented: NAK,
      // which the sender takes as no acceptance, five times, and gives the
      // file up as one that cannot be sent).
      if (expected == 1 && repeated_announcement())
        call_.send_char(ACK);
      else
        reject_block(true);
      continue;
    }
    switch (judge_block(expected)) {
      case Block::kTaken:
        return true;
      case Block::kRepeat:
        call_.send_char(ACK);  // a repeat of the block just stored: not stored again
        break;
      case Block::kDamaged:
        reject_block();
        break;
    }
  }
}

bool Receiving::read_block() {
  wire::Line& line = call_.line();
  received_header_.fill(' ');
  const std::size_t taken = line.bytes_taken();
  line.RBLOCK(received_header_, static_cast<std::int16_t>(wire::block::kHeaderSize));
  if (received_header_[wire::block::kStart] != SOH) {
    call_.tone(2000, 25);
    line.RBLOCK(received_data_, kBadHeaderDrain);
    call_.tone(4000, 25);
    return false;
  }
  const std::int16_t length = wire::block::length(received_header_);
  const int to_read = std::min<int>(length + static_cast<int>(wire::block::kTrailerSize), INT16_MAX);
  line.RBLOCK(received_data_, static_cast<std::int16_t>(to_read));
  // A transmission that came whole is progress, whatever its check says:
  // the tries bound how often it can be.
  if (line.bytes_taken() - taken == wire::block::kHeaderSize + static_cast<std::size_t>(to_read)) line.progress();
  return true;
}

// A block header is not under the CRC, and the end-of-file block has no CRC
// at all, so what the header says is checked against what it can be (mends;
// documented, only the data's CRC is checked and everything else is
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
Receiving::Block Receiving::judge_block(std::int32_t expected) {
  std::int16_t length = wire::block::length(received_header_);
  // An impossible length is taken as 1, in the header too (the CRC is then
  // taken over one byte, which a garbage block fails).
  if (length < 0 || length > static_cast<std::int16_t>(wire::block::kMaxData)) {
    length = 1;
    received_header_ = wire::block::header(wire::block::number(received_header_), length);
  }
  const auto at = static_cast<std::size_t>(length);
  if (length != 0) {
    const wire::block::Trailer crc = wire::block::trailer(call_.state().COMM.COMCRC(received_data_, length));
    if (crc[0] != received_data_[at] || crc[1] != received_data_[at + 1]) return Block::kDamaged;
  }
  const std::int32_t number = wire::block::number(received_header_);
  if ((number == 0) != (length == 0)) return Block::kDamaged;
  if (number == 0) {
    const bool end_holds = !reception_.checked || (reception_.count == reception_.size &&
                                                   wire::block::file_check(received_data_) == reception_.crc);
    return end_holds ? Block::kTaken : Block::kDamaged;
  }
  if (number == expected) return Block::kTaken;
  if (number == expected - 1 && length == reception_.last_length && received_data_[at] == reception_.last_crc[0] &&
      received_data_[at + 1] == reception_.last_crc[1])
    return Block::kRepeat;
  return Block::kDamaged;
}

// What was drained after a header without SOH, with the header, is the
// announcement of the file being received.
bool Receiving::repeated_announcement() const {
  std::string seen(received_header_.data(), received_header_.size());
  seen += text(received_data_);
  return runtime::clip(without_controls(seen)) == reception_.announcement;
}

void Receiving::reject_block(bool drained) {
  if (!drained) {
    call_.beep();
    // Mend: what is still arriving of the transmission is dropped before
    // the NAK (the sender sends again only once it has the NAK, so nothing
    // after it is lost). Documented, the NAK goes at once: after a byte
    // doubled on the line, the rest of the block came as the next header,
    // which was drained together with the block sent again, and one fault
    // cost two transmissions.
    data::ProgramState& s = call_.state();
    for (int i = 0; i < kSettleChecks; ++i) {
      call_.station().WAITER(kSettleSeconds);
      if ((s.COMM.BUFFERSTATUS(s.COM_PORT) & kBytesWaiting) == 0) break;
      s.COMM.CLEARCOM(s.COM_PORT);
    }
  }
  ++file_naks_;
  ++block_naks_;
  show_naks();
  call_.send_char(NAK);
}

void Receiving::clear_partial_reception() {
  data::ProgramState& s = call_.state();
  runtime::ErrorState& errors = s.rt.error();
  s.SETTINGS.get(runtime::RecordPointer{1});
  if (errors.ok()) {
    runtime::ByteFile partial(errors, s.rt.directory());
    partial.open(received_path(s.SET.RECVDIR.view(), kPartialName));
    if (errors.ok()) partial.remove();
  }
  errors.clear();  // nothing to clear is no failure
}

void Receiving::show_receive(int field, std::string_view message) {
  using namespace receive_field;
  runtime::FixedString<kStatusWidth>& target =
      field == kFirst ? receive_first_ : field == kSecond ? receive_second_ : receive_third_;
  target = runtime::centre(message, kStatusWidth);
  call_.state().rt.keys().display(field);
}

void Receiving::show_naks() {
  using namespace receive_field;
  receive_file_naks_ = std::to_string(file_naks_);
  receive_block_naks_ = std::to_string(block_naks_);
  call_.state().rt.keys().display(kFileNaks, kBlockNaks);
}

void Receiving::show_received(const std::string& name, std::int32_t& start) {
  data::ProgramState& s = call_.state();
  using namespace receive_field;
  show_receive(kThird, "Received=" + std::to_string(reception_.count));
  s.observer().file_progress(data::CallDirection::kIncoming, name, reception_.size, reception_.count);
  const TransferTimes times = transfer_times(start, s.rt.clock(), reception_.size, reception_.count);
  receive_remaining_ = times.remaining;
  receive_elapsed_ = times.elapsed;
  receive_total_ = times.total();
  s.rt.keys().display(kRemaining, kTotal);
}

}  // namespace protocol
