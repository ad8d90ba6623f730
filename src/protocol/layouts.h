#pragma once
// The windows of the transfer protocol, as data. Rows and columns inside a
// window count from its corner (row 1, column 1), the border included. The
// field numbers below are the order of each layout's fields.
#include "runtime/layout.h"

namespace protocol {

// SENDFIL's "WAITING FOR RESPONSE" while it asks for the first request. Its
// one field (4 characters) is never filled.
const runtime::WindowLayout& response_window_layout();

// The caller waiting to be called back: a full screen; field 1 is the
// elapsed seconds.
const runtime::WindowLayout& callback_screen_layout();
namespace callback_field {
inline constexpr int kElapsed = 1;
inline constexpr int kElapsedWidth = 20;
}  // namespace callback_field

// XMITFILE's XMIT STATS, placed by the screen service.
const runtime::WindowLayout& xmit_stats_layout();
namespace xmit_field {
inline constexpr int kName = 1;        // 33 characters
inline constexpr int kLength = 2;      // the file's size
inline constexpr int kSent = 3;        // bytes sent
inline constexpr int kStatistics = 4;  // 33 characters: the last transmission
inline constexpr int kRemaining = 5;   // durations in hundredths, time picture
inline constexpr int kElapsed = 6;
inline constexpr int kTotal = 7;
inline constexpr int kWidth = 33;
}  // namespace xmit_field

// RCVDATA's Receive Status.
const runtime::WindowLayout& receive_status_layout();
namespace receive_field {
inline constexpr int kFirst = 1;       // 66 characters each
inline constexpr int kName = 2;        // 20 characters: name and announced size
inline constexpr int kSecond = 3;
inline constexpr int kThird = 4;
inline constexpr int kRemaining = 5;
inline constexpr int kElapsed = 6;
inline constexpr int kTotal = 7;
inline constexpr int kFileNaks = 8;   // 3 characters
inline constexpr int kBlockNaks = 9;  // 3 characters
inline constexpr int kStatusWidth = 66;
inline constexpr int kNameWidth = 20;
inline constexpr int kCounterWidth = 3;
}  // namespace receive_field

// WAIT's File Transfer Status.
const runtime::WindowLayout& transfer_status_layout();
namespace transfer_field {
inline constexpr int kFilesToSend = 1;  // 6 columns
inline constexpr int kFirst = 2;        // 45 characters each
inline constexpr int kSecond = 3;
inline constexpr int kWidth = 45;
}  // namespace transfer_field

}  // namespace protocol
