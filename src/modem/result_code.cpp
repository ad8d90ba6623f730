#include "modem/result_code.h"

#include <array>

namespace modem {

namespace {

struct ConnectCode {
  std::uint32_t speed;
  int number;
};

// Numeric codes of CONNECT at each speed; a speed not listed reports plain 1.
constexpr std::array<ConnectCode, 11> kConnectCodes{{
    {1200, 5}, {2400, 10}, {4800, 11}, {9600, 12}, {7200, 13}, {12000, 14},
    {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19},
}};

const char* word(ResultCode code) {
  switch (code) {
    case ResultCode::Ok: return "OK";
    case ResultCode::Connect: return "CONNECT";
    case ResultCode::Ring: return "RING";
    case ResultCode::NoCarrier: return "NO CARRIER";
    case ResultCode::Error: return "ERROR";
    case ResultCode::NoDialtone: return "NO DIALTONE";
    case ResultCode::Busy: return "BUSY";
    case ResultCode::NoAnswer: return "NO ANSWER";
  }
  return "ERROR";
}

// X0 and X1 know neither dial tone nor busy, X2 knows no busy, X3 no dial
// tone: what they cannot tell apart they report as NO CARRIER.
ResultCode reduce(ResultCode code, int extended) {
  if (code == ResultCode::Busy && extended < 3) return ResultCode::NoCarrier;
  if (code == ResultCode::NoDialtone && (extended < 2 || extended == 3)) return ResultCode::NoCarrier;
  if (code == ResultCode::NoAnswer && extended < 1) return ResultCode::NoCarrier;
  return code;
}

}  // namespace

std::string format_result(ResultCode code, std::uint32_t speed, const ResultFormat& format) {
  code = reduce(code, format.extended);
  const bool with_speed = code == ResultCode::Connect && format.extended > 0 && speed > 300;
  if (format.verbal) {
    std::string text = word(code);
    if (with_speed) text += " " + std::to_string(speed);
    return std::string{format.cr, format.lf} + text + std::string{format.cr, format.lf};
  }
  int number = static_cast<int>(code);
  if (with_speed)
    for (const auto& c : kConnectCodes)
      if (c.speed == speed) number = c.number;
  return std::to_string(number) + format.cr;
}

std::string format_text(const std::vector<std::string>& lines, const ResultFormat& format) {
  const std::string end_of_line{format.cr, format.lf};
  std::string out = format.verbal ? end_of_line : std::string();
  for (const std::string& line : lines) out += line + end_of_line;
  return out;
}

}  // namespace modem
