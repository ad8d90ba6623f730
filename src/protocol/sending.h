#pragma once
// The sending side: SENDFIL gets the connection and the receiver's first
// request, goes through the call-back when the receiver demands it, and hands
// the file to XMITFILE, which announces it, sends it block by block and
// records the outcome in LIS.STATUS.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/call_context.h"
#include "protocol/layouts.h"
#include "runtime/byte_file.h"
#include "runtime/fixed_string.h"
#include "wire/wire_format.h"

namespace protocol {

class Sending {
 public:
  explicit Sending(CallContext& call);
  Sending(const Sending&) = delete;
  Sending& operator=(const Sending&) = delete;

  void SENDFIL();   // delivers the LIST entry in LIS on the call, dialling first in SEND_PHASE "1"
  void XMITFILE();  // sends the file of LIS.FILE_NAME once the receiver asked for a name

 private:
  // How a block's transmissions ended (transmit_block).
  enum class Answer { kAccepted, kUnanswered, kHangUp };
  // How the file's data went (send_data): every block accepted, a read that
  // failed (EOT sent), or the sending stopped (Esc, or a block not accepted).
  enum class Delivery { kWhole, kUnreadable, kStopped };
  // How the announcement went (announce).
  enum class Announcement { kAccepted, kUnanswered, kNoCarrier };

  // --- SENDFIL's steps ---
  // Sends requests until the receiver asks for a name or an identity (true;
  // the answer is in answer_line_); false after five, on Esc, or with the
  // line held.
  bool first_request();
  // The identity, the hang-up and the modem set to answer the call-back.
  void identify_and_hang_up();
  // Waits for the receiver's call-back on the call-back screen (`elapsed`
  // its field) and synchronises on it; false when it does not come within
  // the wait or the operator pressed Esc.
  bool called_back(runtime::FixedString<callback_field::kElapsedWidth>& elapsed);
  // The receiver's first line on the call-back: XMITFILE when it announces;
  // false when it is EOT (the call counts as failed).
  bool name_requested_on_call_back();

  // --- XMITFILE's steps ---
  Announcement announce(std::string_view announcement);
  void start_statistics(std::int64_t size);
  Delivery send_data(runtime::ByteFile& file, std::int64_t size);
  void send_end();  // the end-of-file block; the entry "S" once it is acknowledged
  // The block in block_header_/file_buffer_/block_trailer_, sent up to four
  // times until it is answered with ACK or EOT.
  Answer transmit_block();
  void show_sent(std::int32_t start, std::int64_t size, std::int64_t sent);

  // --- giving up ---
  // The destination of the entry gets one more failed call.
  void count_failed_call();
  // The call failed and counts so: the destination's count, CALL_FAILED "1".
  void call_failed();
  // The call is given up: the failure tones, CALL_FAILED "1" (and counted
  // as failed first, with `counted`).
  void give_up_call(bool counted);
  void send_eot();  // EOT, traced
  // The entry cannot be sent: LIS.STATUS "E", rewritten.
  void mark_unsendable();
  // The receiver is told the file is not coming, and the entry cannot be sent.
  void refuse_file();
  // A block was not accepted: why on the status line, a beep and a pause.
  void block_not_accepted(Answer answer);

  CallContext& call_;

  // SENDFIL (its buffers keep their contents between calls).
  std::array<char, 100> answer_line_{};
  std::array<char, 255> callback_line_{};

  // XMITFILE: the file and the block being sent.
  std::string base_name_;
  std::array<std::byte, wire::block::kMaxData> file_buffer_{};
  wire::block::Header block_header_{};
  wire::block::Trailer block_trailer_{};
  std::int32_t block_number_ = 0;
  std::int16_t data_length_ = 0;
  std::uint16_t file_check_ = 0;  // CRC-16 of every byte of the file sent so far
  char reply_ = ' ';
  std::int32_t transmissions_ = 0;  // of all the file's blocks
  // XMIT STATS.
  runtime::FixedString<33> xmit_name_;
  std::int32_t xmit_length_ = 0;
  std::int32_t xmit_sent_ = 0;
  runtime::FixedString<33> xmit_statistics_;
  std::int32_t xmit_remaining_ = 0, xmit_elapsed_ = 0, xmit_total_ = 0;
};

}  // namespace protocol
