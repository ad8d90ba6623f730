#pragma once
// The station's side of the line: the readers RBLOCK and RLINE, which take
// bytes one at a time from the current port through COMM (each waiting at
// most the port's receive time-out), and SREC, the protocol trace on the
// status line (screen row 23). Every trace item also goes to the observer.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "data/program_state.h"

namespace wire {

class Line {
 public:
  explicit Line(data::ProgramState& state) : state_(state) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  static constexpr std::size_t kWorkBufferSize = 5000;
  static constexpr std::size_t kLineLength = 255;
  static constexpr std::size_t kTraceLength = 78;
  static constexpr int kStatusRow = 23;

  // Reads the bytes that arrive until the line pauses for the port time-out,
  // or until `maximum` (at most 5000) have arrived, and copies them into
  // `buffer` from its start, blanks after them. A maximum of 0 or less reads
  // nothing. Mend over the documented behaviour: at most buffer.size() bytes
  // are copied whatever the maximum, so that a garbage length in a block
  // header cannot overrun the caller's storage (the bytes beyond are still
  // taken from the line). The documented behaviour leaves the positions after
  // more than 255 bytes undefined; here they are blanks too.
  void RBLOCK(std::span<char> buffer, std::int16_t maximum);
  // Reads one line ended by CR into `line` (cut to its length, blank-padded):
  // LF and FEh are dropped, the CR is not stored, and the read ends after 255
  // characters or when more than `seconds` have passed since the start or the
  // last character stored. Each byte waits up to the port time-out, so a limit
  // below it still waits one time-out.
  void RLINE(std::span<char> line, std::int16_t seconds);
  // Blanks row 23 from column 2 to 79 and shows `code`, ":" and `message`
  // (cut to 78 characters, trailing blanks dropped) centred on it, in the
  // current colours, whatever window is open.
  void SREC(std::string_view message, char code);

  // Every byte RBLOCK and RLINE have taken from the line since the program
  // started, for whoever counts a call's bytes.
  std::size_t bytes_taken() const { return bytes_taken_; }

  // Mend: a call's hold on the line. The documented limits of RBLOCK and
  // RLINE count from the last byte, so a caller that trickles bytes keeps
  // either reading for as long as it likes. Armed (`hold` with a limit in
  // hundredths), both readers stop at once, as on a pause, once the limit
  // has passed since `hold` or the last `progress`; `hold(0)` disarms it.
  void hold(std::int32_t limit);
  void progress();
  // Armed and passed: the call has made no progress for its limit.
  bool held_too_long() const;

 private:
  data::ProgramState& state_;
  // RBLOCK's own buffer; it keeps its contents from call to call.
  std::array<char, kWorkBufferSize> work_{};
  std::size_t bytes_taken_ = 0;
  std::int32_t hold_limit_ = 0;  // hundredths; 0: not armed
  std::int32_t hold_since_ = 0;  // clock at the call's start or its last progress
};

}  // namespace wire
