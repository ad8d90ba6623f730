#pragma once
// The transfer protocol of one station: the ready state WAIT (ready.h),
// which serves calls and sends the queue, the sending side SENDFIL and
// XMITFILE (sending.h) and the receiving side RCVDATA (receiving.h), each an
// object with its own state, sharing the call context (call_context.h).
// ISFILE, the check that a queued file can be opened, is a function of its
// own (isfile.h).
//
// Outcomes travel as the system has them: LIS.STATUS ("S" sent, "E" cannot
// be sent, "O" still to send), DES.ERR_CNT (failed calls), CALL_FAILED and
// SEND_PHASE. Every line, request and reply is traced with SREC; each tone,
// and each call with the bytes it carried each way, goes to the observer too.
#include "data/program_state.h"
#include "protocol/call_context.h"
#include "protocol/ready.h"
#include "protocol/receiving.h"
#include "protocol/sending.h"
#include "station/station_control.h"
#include "wire/line.h"

namespace protocol {

class Protocol {
 public:
  Protocol(data::ProgramState& state, wire::Line& line, station::StationControl& station)
      : call_(state, line, station), sending_(call_), receiving_(call_), ready_(call_, sending_, receiving_) {}
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  void WAIT() { ready_.WAIT(); }
  void SENDFIL() { sending_.SENDFIL(); }
  void RCVDATA() { receiving_.RCVDATA(); }
  void clear_partial_reception() { receiving_.clear_partial_reception(); }

 private:
  CallContext call_;
  Sending sending_;
  Receiving receiving_;
  Ready ready_;
};

}  // namespace protocol
