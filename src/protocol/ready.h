#pragma once
// The ready state WAIT: keeps the modem's auto-answer in line with the
// answer window, serves callers whose send request arrives while it watches
// the line, and every 10 seconds of watching runs the send check, which sends
// the earliest due entries of the queue, those for one destination on one
// call.
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/call_context.h"
#include "protocol/receiving.h"
#include "protocol/sending.h"
#include "runtime/fixed_string.h"

namespace protocol {

class Ready {
 public:
  Ready(CallContext& call, Sending& sending, Receiving& receiving);
  Ready(const Ready&) = delete;
  Ready& operator=(const Ready&) = delete;

  void WAIT();  // the ready state, until the operator presses a key

 private:
  // How one watch of the line ended (watch).
  enum class Watched { kKey, kSendCheck, kSendRequest, kSilentCaller, kStopped };

  // Watches the line for a send request until the check interval has
  // passed (the send check has run), a key was pressed, or a caller has held
  // the line too long without one.
  Watched watch();
  void serve_caller();     // the send request has come: RCVDATA
  void hang_up_silent();   // a caller held the line without a send request
  bool send_check();  // false: a stop box was continued, WAIT returns
  bool queue_scan();  // the same
  bool changed_since_scan() const;  // LIST or DEST written by someone else since the last queue scan
  void show_status(int field, std::string_view text);
  // A caller's call has been up for the whole send-request wait without one.
  bool caller_holds_line();

  CallContext& call_;
  Sending& sending_;
  Receiving& receiving_;

  std::int16_t check_interval_ = 10;  // seconds of watching between send checks
  // Hundredths of watching added to the next check interval: a random
  // amount after a send check whose call failed, 0 otherwise.
  std::int32_t backoff_ = 0;
  int failed_checks_ = 0;  // send checks in a row whose call failed (up to the spread's steps)
  // When the watch first saw the carrier of the call that is up without a
  // send request; none while no call is up.
  std::optional<std::int32_t> caller_since_;
  std::int32_t last_destination_ = 0;
  std::int32_t files_to_send_ = 0;
  std::int64_t list_seen_ = 0, dest_seen_ = 0;  // version_elsewhere() of LIST and DEST at the last queue scan
  runtime::FixedString<45> transfer_first_, transfer_second_;
};

}  // namespace protocol
