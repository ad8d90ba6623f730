// What the sending side, the receiving side and the ready state share: the
// tones, the bytes they send and what the observer is told of calls.
#include "protocol/protocol.h"

#include <string>

namespace protocol {

Protocol::Protocol(data::ProgramState& state, wire::Line& line, station::StationControl& station)
    : state_(state), line_(line), station_(station), received_file_(state.rt.error(), state.rt.directory()) {
  xmit_name_.blank();
  xmit_statistics_.blank();
  receive_first_.blank();
  receive_second_.blank();
  receive_third_.blank();
  receive_name_.blank();
  receive_file_naks_.blank();
  receive_block_naks_.blank();
  transfer_first_.blank();
  transfer_second_.blank();
  answer_line_.fill(' ');
  callback_line_.fill(' ');
  line_text_.fill(' ');
}

void Protocol::tone(int hz, int hundredths) {
  state_.rt.beep(hz, hundredths);
  state_.observer().tone(hz, hundredths);
}

// Bytes count towards the call only while one is up. The length goes to SENDBLOCK as a signed
// 16-bit number, so a block must stay within 32767 bytes.
void Protocol::send(std::string_view bytes) {
  state_.COMM.SENDBLOCK(bytes, static_cast<std::int16_t>(bytes.size()));
  if (call_.up) call_.bytes_sent += bytes.size();
}

// Stores the line's count as a mark for call_over to subtract. With 101 bytes taken, 1 of them
// beforehand, the mark is 100, so that early byte still counts towards this call.
void Protocol::call_began(data::CallDirection direction, std::string_view number, bool report_start,
                          std::size_t taken_before) {
  call_ = Call{true, direction, std::string(number), 0, line_.bytes_taken() - taken_before};
  if (report_start) {
    state_.observer().call_started(direction, number);
    state_.observer().call_connected(direction, number);
  }
}

// Clearing call_.up at the end makes a repeated call_over do nothing, so a call is reported ended
// once; it also stops send from counting further bytes.
void Protocol::call_over() {
  if (!call_.up) return;
  state_.observer().call_ended(call_.direction, call_.number, call_.bytes_sent,
                               line_.bytes_taken() - call_.taken_at_start);
  call_.up = false;
}

}  // namespace protocol
