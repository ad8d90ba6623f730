#pragma once
// The station's side of the line: the readers RBLOCK and RLINE, which take
// bytes one at a time from the current port through COMM, and SREC, the
// protocol trace on the status line (screen row 23).
#include <array>
#include <cstddef>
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

  // Reads the bytes that arrive until the line pauses for the port time-out,
  // or until `maximum` (at most 5000) have arrived, into `buffer`.
  void RBLOCK(std::span<char> buffer, std::int16_t maximum);
  // Reads one line ended by CR into `line`; `seconds` limits the inactivity.
  void RLINE(std::span<char> line, std::int16_t seconds);
  // Shows `code`, ":" and `message` (up to 78 characters) centred on row 23.
  void SREC(std::string_view message, char code);

 private:
  // [[maybe_unused]] until the protocol work builds the procedures.
  [[maybe_unused]] data::ProgramState& state_;
  // RBLOCK's own buffer; it keeps its contents from call to call.
  [[maybe_unused]] std::array<char, kWorkBufferSize> work_{};
};

}  // namespace wire
