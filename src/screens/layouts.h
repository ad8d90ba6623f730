#pragma once
// The windows of the record screens, as data: the send-queue table and form,
// the destination table and form, the settings table and form. Rows and
// columns inside a window count from its corner (row 1, column 1), the
// border included.
#include <cstdint>

#include "runtime/layout.h"

namespace screens {

const runtime::WindowLayout& send_queue_table_layout();
const runtime::WindowLayout& send_queue_form_layout();
const runtime::WindowLayout& destination_table_layout();
const runtime::WindowLayout& destination_form_layout();
const runtime::WindowLayout& settings_table_layout();
const runtime::WindowLayout& settings_form_layout();

// The fields of each window, in screen order (accept's numbers).
namespace send_queue_table_field {
constexpr int kRows = 1;
}
namespace send_queue_form_field {
constexpr int kMessage = 1;
constexpr int kStart = 2;
constexpr int kDate = 3;
constexpr int kTime = 4;
constexpr int kDestNumber = 5;
constexpr int kDestName = 6;
constexpr int kDestination = 7;  // not typed: it opens the destination picker
constexpr int kStatus = 8;
constexpr int kFileName = 9;
constexpr int kWrite = 10;
constexpr int kConfirm = 11;
}  // namespace send_queue_form_field

namespace destination_table_field {
constexpr int kLocator = 1;
constexpr int kRows = 2;
}  // namespace destination_table_field
namespace destination_form_field {
constexpr int kMessage = 1;
constexpr int kStart = 2;
constexpr int kDestination = 3;
constexpr int kId = 4;
constexpr int kPhone = 5;
constexpr int kBaud = 6;
constexpr int kErrCnt = 7;
constexpr int kRetry = 8;
constexpr int kWrite = 9;
constexpr int kConfirm = 10;
}  // namespace destination_form_field

namespace settings_table_field {
constexpr int kRows = 1;
}
namespace settings_form_field {
constexpr int kMessage = 1;
constexpr int kStart = 2;
constexpr int kRNum = 3;
constexpr int kPort = 4;
constexpr int kBaud = 5;
constexpr int kDialPrefix = 6;
constexpr int kCallback = 7;
constexpr int kInitString = 8;
constexpr int kRecvDir = 9;
constexpr int kStationId = 10;
constexpr int kSendSize = 11;
constexpr int kWrite = 12;
constexpr int kConfirm = 13;
// The block sizes the form takes in kSendSize.
constexpr std::int64_t kSmallestSendSize = 1;
constexpr std::int64_t kLargestSendSize = 2000;
}  // namespace settings_form_field

}  // namespace screens
