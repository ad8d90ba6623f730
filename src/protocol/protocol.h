#pragma once
// The transfer protocol: the ready state WAIT, which serves calls and sends
// the queue, the sending side (SENDFIL, XMITFILE), the receiving side
// (RCVDATA), and ISFILE, the check that a queued file can be opened.
//
// Outcomes travel as the system has them: LIS.STATUS ("S" sent, "E" cannot
// be sent, "O" still to send), DES.ERR_CNT (failed calls), CALL_FAILED and
// SEND_PHASE. Every line, request and reply is traced with SREC; each tone,
// and each call with the bytes it carried each way, goes to the observer too.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/program_state.h"
#include "runtime/byte_file.h"
#include "runtime/fixed_string.h"
#include "station/station_control.h"
#include "wire/line.h"
#include "wire/wire_format.h"

namespace protocol {

class Protocol {
 public:
  Protocol(data::ProgramState& state, wire::Line& line, station::StationControl& station);
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  void WAIT();            // the ready state, until the operator presses a key
  void SENDFIL();         // delivers the LIST entry in LIS on the call, dialling first in SEND_PHASE "1"
  void XMITFILE();        // sends the file of LIS.FILE_NAME once the receiver asked for a name
  void RCVDATA();         // serves a caller whose send request has been taken: receives its files
  std::uint8_t ISFILE();  // 1 when the file of LIS.FILE_NAME can be opened, else 0
  // At start-up: removes the partial file a reception left in the receive
  // directory of the settings when the station was stopped in the middle of
  // it (nothing else; no settings record, nothing to do).
  void clear_partial_reception();

 private:
  // --- the ready state (ready.cpp) ---
  bool send_check();  // false: a stop box was continued, WAIT returns
  bool queue_scan();  // the same
  bool changed_since_scan() const;  // LIST or DEST written by someone else since the last queue scan
  void show_status(int field, std::string_view text);
  // A caller's call has been up for the whole send-request wait without one.
  bool caller_holds_line();

  // --- the sending side (sending.cpp) ---
  void count_failed_call();
  void transmit_block();  // the block in block_header_/file_buffer_/block_trailer_
  void xmit_times(std::int32_t start, std::int64_t size, std::int64_t sent);

  // --- the receiving side (receiving.cpp) ---
  void request_exchange();  // sends request_ until a line comes: status_ -1 when none does
  bool read_announcement();  // false: the file exchange ends
  void file_reception();
  void block_reception(std::int32_t expected);
  bool repeated_announcement() const;
  // NAK, counted; a block not drained already gets the default beep, and
  // the rest of its transmission is let arrive and dropped first.
  void reject_block(bool drained = false);
  void show_receive(int field, std::string_view text);
  void show_naks();

  // --- shared pieces ---
  void tone(int hz, int hundredths);
  void beep() { tone(150, 16); }
  void send(std::string_view bytes);  // SENDBLOCK of all the bytes
  void send_char(char c) { send(std::string_view(&c, 1)); }
  // The observer's view of the call in progress: every byte sent on it
  // (send) and taken from it (the line primitives, and the send request the
  // ready state takes itself, `taken_before`).
  void call_began(data::CallDirection direction, std::string_view number, bool report_start,
                  std::size_t taken_before = 0);
  void call_over();
  // The call's hold limit on the line (wire::Line::hold) has passed: the
  // first time, "NO PROGRESS" goes on the status line.
  bool line_held();

  data::ProgramState& state_;
  wire::Line& line_;
  station::StationControl& station_;

  // SENDFIL (its variables keep their values between calls).
  std::array<char, 100> answer_line_{};
  std::array<char, 255> callback_line_{};
  std::uint8_t result_ = 0;

  // XMITFILE.
  std::string base_name_;
  std::array<std::byte, wire::block::kMaxData> file_buffer_{};
  wire::block::Header block_header_{};
  wire::block::Trailer block_trailer_{};
  std::int32_t block_number_ = 0;
  std::int16_t data_length_ = 0;
  char reply_ = ' ';
  std::int16_t block_status_ = 0;
  std::int32_t transmissions_ = 0;
  runtime::FixedString<33> xmit_name_;
  std::int32_t xmit_length_ = 0;
  std::int32_t xmit_sent_ = 0;
  runtime::FixedString<33> xmit_statistics_;
  std::int32_t xmit_remaining_ = 0, xmit_elapsed_ = 0, xmit_total_ = 0;

  // RCVDATA.
  std::uint8_t called_back_ = 0;
  std::uint8_t aborted_ = 0;
  std::array<char, 255> line_text_{};
  std::string_view request_;
  std::int16_t status_ = 0;
  runtime::ByteFile received_file_;
  wire::block::Header received_header_{};
  // A block's data and trailer: the largest legal block (3072 + 3) whole.
  std::array<char, wire::block::kDataAndTrailerSize> received_data_{};
  int file_naks_ = 0, block_naks_ = 0;
  // The file being received, as its checks need it.
  struct Reception {
    bool checked = false;      // its announcement carried the check: the sender is one of ours
    std::string announcement;  // as taken, to know it again when it comes again
    std::int64_t size = 0;     // announced
    std::int64_t count = 0;    // bytes stored
    std::uint16_t crc = 0;     // CRC-16 of the bytes stored
    std::int16_t last_length = -1;  // the block stored last (-1: none yet)
    std::array<char, 2> last_crc{};
  } reception_;
  runtime::FixedString<66> receive_first_, receive_second_, receive_third_;
  runtime::FixedString<20> receive_name_;
  std::int32_t receive_remaining_ = 0, receive_elapsed_ = 0, receive_total_ = 0;
  runtime::FixedString<3> receive_file_naks_, receive_block_naks_;

  // WAIT.
  char received_ = ' ';
  char outcome_ = ' ';
  std::int16_t check_interval_ = 10;  // seconds of watching between send checks
  // Hundredths of watching added to the next check interval: a random
  // amount after a send check whose call failed, 0 otherwise.
  std::int32_t backoff_ = 0;
  int failed_checks_ = 0;  // send checks in a row whose call failed (up to the spread's steps)
  // DIALNUM found a caller's call on the line instead of dialling (in the
  // send check or in RCVDATA's call-back): the watch takes it, unhung.
  bool caller_on_line_ = false;
  // When the watch first saw the carrier of the call that is up without a
  // send request; none while no call is up.
  std::optional<std::int32_t> caller_since_;
  std::int32_t check_mode_ = 0;       // 1: the send check runs from the watch; 2: it has sent
  std::int32_t last_destination_ = 0;
  std::int32_t files_to_send_ = 0;
  std::int64_t list_seen_ = 0, dest_seen_ = 0;  // version_elsewhere() of LIST and DEST at the last queue scan
  runtime::FixedString<45> transfer_first_, transfer_second_;

  // The call in progress, as the observer is told of it.
  struct Call {
    bool up = false;
    data::CallDirection direction = data::CallDirection::kOutgoing;
    std::string number;
    std::size_t bytes_sent = 0;
    std::size_t taken_at_start = 0;  // the line's bytes_taken() when it began, less what came before
    bool held_reported = false;      // "NO PROGRESS" has been shown
  } call_;
};

}  // namespace protocol
