#pragma once
// The bytes on the line between two stations: the control characters, the
// text items and the layout of a data block. This is the one place that
// defines them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace wire {

// --- Control characters -------------------------------------------------------
inline constexpr char SOH = '\x01';  // first byte of every data block
inline constexpr char STX = '\x02';  // call-back synchronisation
inline constexpr char EOT = '\x04';  // refusal or abandonment of the transfer
inline constexpr char ACK = '\x06';  // announcement or data block accepted
inline constexpr char LF = '\x0A';   // ignored by RLINE; ends the modem command lines
inline constexpr char CR = '\x0D';   // ends request lines; last byte of every data block
inline constexpr char NAK = '\x15';  // send request; data block rejected
// Never meaningful on the line: RLINE's marker for a read that brought nothing.
inline constexpr char kNothingRead = '\xFE';

// --- Text items -----------------------------------------------------------------
// The requests are sent whole; a line read is accepted as a request only when
// it equals the request without its CR.
inline constexpr std::string_view kNameRequest = "FILE=\r";   // before each file
inline constexpr std::string_view kIdentityRequest = "ID=\r";  // call-back: who is calling
// What the identification line ("ID=" + station identity + CR) and the file
// announcement ("FILE=" + size + "," + base name, no terminator) begin with.
inline constexpr std::string_view kIdentityPrefix = "ID=";
inline constexpr std::string_view kAnnouncementPrefix = "FILE=";

// --- Data block ---------------------------------------------------------------
// SOH, block number (4 bytes), data length (2), the data, CRC (2), CR. The
// end-of-file block has number 0, length 0 and CRC 00h 00h.
namespace block {
inline constexpr std::size_t kStart = 0;        // SOH
inline constexpr std::size_t kNumber = 1;       // 32-bit signed, least significant byte first
inline constexpr std::size_t kLength = 5;       // 16-bit signed, least significant byte first
inline constexpr std::size_t kHeaderSize = 7;   // the data starts here
inline constexpr std::size_t kTrailerSize = 3;  // CRC (most significant byte first), CR
inline constexpr std::size_t kMaxData = 3072;   // the file buffer of both sides
// What a receiver's storage for a block's data and trailer must hold, so that
// the largest legal block is never cut: 3075 bytes.
inline constexpr std::size_t kDataAndTrailerSize = kMaxData + kTrailerSize;
inline constexpr std::size_t size(std::size_t data_length) { return kHeaderSize + data_length + kTrailerSize; }

using Header = std::array<char, kHeaderSize>;
using Trailer = std::array<char, kTrailerSize>;

constexpr Header header(std::int32_t number, std::int16_t length) {
  const auto n = static_cast<std::uint32_t>(number);
  const auto l = static_cast<std::uint16_t>(length);
  return {SOH,
          static_cast<char>(n & 0xFF),
          static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>((n >> 16) & 0xFF),
          static_cast<char>((n >> 24) & 0xFF),
          static_cast<char>(l & 0xFF),
          static_cast<char>((l >> 8) & 0xFF)};
}

// The block number and data length of a header as read (first 7 bytes).
constexpr std::int32_t number(std::span<const char, kHeaderSize> header) {
  std::uint32_t n = 0;
  for (std::size_t i = 4; i-- > 0;) n = (n << 8) | static_cast<std::uint8_t>(header[kNumber + i]);
  return static_cast<std::int32_t>(n);
}
constexpr std::int16_t length(std::span<const char, kHeaderSize> header) {
  const auto l = static_cast<std::uint16_t>(static_cast<std::uint8_t>(header[kLength]) |
                                            (static_cast<std::uint8_t>(header[kLength + 1]) << 8));
  return static_cast<std::int16_t>(l);
}

// The trailer from COMCRC's result over the data: COMCRC gives the CRC with
// its two bytes exchanged, and stored least significant byte first that puts
// the CRC's most significant byte first on the line.
constexpr Trailer trailer(std::int32_t comcrc) {
  const auto v = static_cast<std::uint16_t>(comcrc);
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8), CR};
}

// The end-of-file block is header(0, 0) and trailer(0): SOH, four 00h, two
// 00h, two 00h, CR.
}  // namespace block

}  // namespace wire
