#include "protocol/call_context.h"

#include <algorithm>

#include "wire/wire_format.h"

namespace protocol {

namespace {

// Mend: how long a call may go without progress (the send request answered,
// a file accepted, a block's transmission answered or taken in whole) before
// it is hung up. The documented limits count from the last byte, so a peer
// that trickles bytes could hold the line for ever. A peer keeping to the
// documented steps never comes near it: the longest of its waits is some 13
// seconds, for the largest block at 2400 baud, and the time that block takes
// at the line's speed is added.
constexpr std::int32_t kNoProgress = 6000;  // hundredths
constexpr std::int32_t kSlowestBaud = 300;

std::int32_t hold_limit(std::int16_t com_baud) {
  // COM_BAUD holds 38400 in 16 bits: it is read unsigned.
  const std::int32_t baud = std::max<std::int32_t>(static_cast<std::uint16_t>(com_baud), kSlowestBaud);
  constexpr std::int32_t kBlockBits = static_cast<std::int32_t>(wire::block::size(wire::block::kMaxData)) * 10;
  return kNoProgress + kBlockBits * 100 / baud;
}

}  // namespace

void CallContext::tone(int hz, int hundredths) {
  state_.rt.beep(hz, hundredths);
  state_.observer().tone(hz, hundredths);
}

void CallContext::send(std::string_view bytes) {
  state_.COMM.SENDBLOCK(bytes, static_cast<std::int16_t>(bytes.size()));
  if (call_.up) call_.bytes_sent += bytes.size();
}

void CallContext::send_line(std::string_view line) {
  state_.COMM.SENDLINE(line, std::string_view(&wire::CR, 1));
  if (call_.up) call_.bytes_sent += line.size();
}

void CallContext::call_began(data::CallDirection direction, std::string_view number, bool report_start,
                             std::size_t taken_before) {
  call_ = Call{true, direction, std::string(number), 0, line_.bytes_taken() - taken_before};
  line_.hold(hold_limit(state_.COM_BAUD));
  if (report_start) {
    state_.observer().call_started(direction, number);
    state_.observer().call_connected(direction, number);
  }
}

void CallContext::call_over() {
  line_.hold(0);
  if (!call_.up) return;
  state_.observer().call_ended(call_.direction, call_.number, call_.bytes_sent,
                               line_.bytes_taken() - call_.taken_at_start);
  call_.up = false;
}

bool CallContext::call_placed(std::uint8_t dialled) {
  if (dialled == station::kCallerOnLine) {
    caller_on_line_ = true;
    return false;
  }
  if (dialled == 1) {
    if (state_.rt.error().ok()) {
      call_began(data::CallDirection::kOutgoing, state_.DES.PHONE.clip(), false);
      call_over();
    }
    return false;
  }
  call_began(data::CallDirection::kOutgoing, state_.DES.PHONE.clip(), false);
  return true;
}

bool CallContext::line_held() {
  if (!line_.held_too_long()) return false;
  if (!call_.held_reported) {
    call_.held_reported = true;
    line_.SREC("NO PROGRESS", 'X');
  }
  return true;
}

}  // namespace protocol
