#pragma once
// The windows of station control, as data: the closing page of CLOSEP and
// the "WAITING FOR RESPONSE" window of DIALNUM. Rows and columns inside a
// window count from its corner (row 1, column 1), the border included.
#include "runtime/layout.h"

namespace station {

const runtime::WindowLayout& closing_page_layout();
// Field 1 is the elapsed seconds, a 10-character text shown centred.
const runtime::WindowLayout& dial_window_layout();
inline constexpr int kElapsedField = 1;
inline constexpr int kElapsedWidth = 10;

}  // namespace station
