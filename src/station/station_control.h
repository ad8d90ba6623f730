#pragma once
// Modem and station control: modem initialisation and release, the timed
// pause, dialling, and the answer window that decides whether the modem is
// to answer calls now.
#include <cstdint>

#include "data/program_state.h"
#include "wire/line.h"

namespace station {

// The modem on/off times as MODEM_TIME leaves them (ON_DAY, ON_TIME, OFF_DAY,
// OFF_TIME of the program state).
struct AnswerTimes {
  std::int32_t on_day = 0;
  std::int32_t on_time = 0;
  std::int32_t off_day = 0;
  std::int32_t off_time = 0;
};

// Whether the modem is to answer calls on day `today` at time of day `now`.
// Until the station-control work builds it, it answers false.
bool answer_window(const AnswerTimes& times, std::int32_t today, std::int32_t now);

class StationControl {
 public:
  StationControl(data::ProgramState& state, wire::Line& line) : state_(state), line_(line) {}
  StationControl(const StationControl&) = delete;
  StationControl& operator=(const StationControl&) = delete;

  void INITMODEM();             // arms the port and sets the modem up for the answer window
  void CLOSEP();                // the exit procedure: modem on hook, port released
  void WAITER(double seconds);  // the timed pause of every modem dialogue
  std::uint8_t DIALNUM();       // calls the destination LIS.DEST: 0 connected, 1 not

  // Until the station-control work makes CLOSEP real, it only counts its
  // runs, which is what the tests of the exit procedure look at.
  int closep_runs() const { return closep_runs_; }

 private:
  // [[maybe_unused]] until the station-control work builds the procedures.
  [[maybe_unused]] data::ProgramState& state_;
  [[maybe_unused]] wire::Line& line_;
  int closep_runs_ = 0;
};

}  // namespace station
