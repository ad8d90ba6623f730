#pragma once
// Result codes as the modem reports them: words (V1) or numbers (V0), cut
// down to what the X level reports.
#include <cstdint>
#include <string>
#include <vector>

namespace modem {

enum class ResultCode {
  Ok = 0,
  Connect = 1,
  Ring = 2,
  NoCarrier = 3,
  Error = 4,
  NoDialtone = 6,
  Busy = 7,
  NoAnswer = 8,
};

struct ResultFormat {
  bool verbal = true;      // V
  int extended = 4;        // X0..X4
  char cr = '\r';          // S3
  char lf = '\n';          // S4
};

// The bytes the modem sends for `code`; `speed` is the connection's speed
// for CONNECT (ignored otherwise).
std::string format_result(ResultCode code, std::uint32_t speed, const ResultFormat& format);

// An information text (I, Sn?, &V) of one or more lines, framed as the
// modem frames its replies.
std::string format_text(const std::vector<std::string>& lines, const ResultFormat& format);

}  // namespace modem
