// The readers and the trace are built by the protocol work; until then they
// return at once and leave the caller's storage as it is.
#include "wire/line.h"

namespace wire {

void Line::RBLOCK(std::span<char> /*buffer*/, std::int16_t /*maximum*/) {}
void Line::RLINE(std::span<char> /*line*/, std::int16_t /*seconds*/) {}
void Line::SREC(std::string_view /*message*/, char /*code*/) {}

}  // namespace wire
