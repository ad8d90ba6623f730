#pragma once
// What the ready state, the sending side and the receiving side share: the
// program state, the line and the station's controls they work through, the
// tones, the bytes they send, the trace, and what the observer is told of the
// call in progress.
#include <cstdint>
#include <string>
#include <string_view>

#include "data/program_state.h"
#include "station/station_control.h"
#include "wire/line.h"

namespace protocol {

class CallContext {
 public:
  CallContext(data::ProgramState& state, wire::Line& line, station::StationControl& station)
      : state_(state), line_(line), station_(station) {}
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  data::ProgramState& state() { return state_; }
  wire::Line& line() { return line_; }
  station::StationControl& station() { return station_; }

  void tone(int hz, int hundredths);
  void beep() { tone(150, 16); }
  // SREC: the status line and the observer.
  void trace(std::string_view message, char code) { line_.SREC(message, code); }

  void send(std::string_view bytes);  // SENDBLOCK of all the bytes
  void send_char(char c) { send(std::string_view(&c, 1)); }
  void send_line(std::string_view line);  // SENDLINE, up to its CR

  // The observer's view of the call in progress: every byte sent on it
  // (send, send_line) and taken from it (the line primitives, and the send
  // request the ready state takes itself, `taken_before`).
  void call_began(data::CallDirection direction, std::string_view number, bool report_start,
                  std::size_t taken_before = 0);
  void call_over();
  // What DIALNUM's result `dialled` makes of the call to the destination in
  // DES: true when it connected, and the call has begun. A caller's call
  // found on the line instead is the ready state's (caller_on_line); a dial
  // that failed after DIALNUM found the destination and dialled (it leaves a
  // good error state behind only then) is a call that ended at once.
  bool call_placed(std::uint8_t dialled);
  // The call's hold limit on the line (wire::Line::hold) has passed: the
  // first time, "NO PROGRESS" goes on the status line.
  bool line_held();

  // DIALNUM found a caller's call on the line instead of dialling (in the
  // send check or in RCVDATA's call-back): the ready state's watch takes it,
  // unhung.
  bool caller_on_line() const { return caller_on_line_; }
  void set_caller_on_line(bool on_line) { caller_on_line_ = on_line; }

 private:
  data::ProgramState& state_;
  wire::Line& line_;
  station::StationControl& station_;
  bool caller_on_line_ = false;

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
