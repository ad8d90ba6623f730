#pragma once
// The record screens of the parameter menu: a browse table and its form for
// each data file, on one browse/form engine, and CLEARDEST, which clears the
// destinations' error counts. The send-queue form checks a file name with
// ISFILE and picks a destination with DSTTBL.
#include "data/program_state.h"
#include "protocol/protocol.h"

namespace screens {

class Screens {
 public:
  Screens(data::ProgramState& state, protocol::Protocol& protocol) : state_(state), protocol_(protocol) {}
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;

  void LSTTBL();     // the send queue (LIST), browsed
  void LSTFRM();     // one send-queue entry, as a form
  void DSTTBL();     // the call-back destinations (DEST), browsed
  void DSTFRM();     // one destination, as a form
  void CLEARDEST();  // clears the error counts of all destinations
  void STDTBL();     // the station settings (SETTINGS), browsed
  void STDFRM();     // the settings record, as a form

 private:
  // [[maybe_unused]] until the screens work builds the procedures.
  [[maybe_unused]] data::ProgramState& state_;
  [[maybe_unused]] protocol::Protocol& protocol_;
};

}  // namespace screens
