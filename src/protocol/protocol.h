#pragma once
// The transfer protocol: the ready state WAIT, which serves calls and sends
// the queue, the sending side (SENDFIL, XMITFILE), the receiving side
// (RCVDATA), and ISFILE, the check that a queued file can be opened.
#include <cstdint>

#include "data/program_state.h"
#include "station/station_control.h"
#include "wire/line.h"

namespace protocol {

class Protocol {
 public:
  Protocol(data::ProgramState& state, wire::Line& line, station::StationControl& station)
      : state_(state), line_(line), station_(station) {}
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  void WAIT();            // the ready state, until the operator presses a key
  void SENDFIL();         // dials LIS.DEST and sends its due files
  void XMITFILE();        // sends the file of LIS.FILE_NAME on the call
  void RCVDATA();         // serves a caller: receives its files
  std::uint8_t ISFILE();  // 1 when the file of LIS.FILE_NAME can be opened, else 0

 private:
  // [[maybe_unused]] until the protocol work builds the procedures.
  [[maybe_unused]] data::ProgramState& state_;
  [[maybe_unused]] wire::Line& line_;
  [[maybe_unused]] station::StationControl& station_;
};

}  // namespace protocol
