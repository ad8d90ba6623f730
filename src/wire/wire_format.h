#pragma once
// The bytes on the line between two stations: the control characters and the
// layout of a data block. This is the one place that defines them.
#include <cstddef>
#include <cstdint>

namespace wire {

// --- Control characters -------------------------------------------------------
inline constexpr char SOH = '\x01';  // first byte of every data block
inline constexpr char STX = '\x02';  // call-back synchronisation
inline constexpr char EOT = '\x04';  // refusal or abandonment of the transfer
inline constexpr char ACK = '\x06';  // announcement or data block accepted
inline constexpr char LF = '\x0A';   // ignored by RLINE
inline constexpr char CR = '\x0D';   // ends request lines; last byte of every data block
inline constexpr char NAK = '\x15';  // send request; data block rejected
// Never meaningful on the line: RLINE's marker for a read that brought nothing.
inline constexpr char kNothingRead = '\xFE';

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
inline constexpr std::size_t size(std::size_t data_length) { return kHeaderSize + data_length + kTrailerSize; }
}  // namespace block

}  // namespace wire
