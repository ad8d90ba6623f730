#pragma once
// The windows of the application frame, as data: the main menu (ORLO), the
// parameter menu (PARM), the Function Menu (READY) and the modem on/off times
// (MODEM_TIME). Rows and columns inside a window count from its corner (row
// 1, column 1), the border included.
#include "runtime/layout.h"

namespace app {

const runtime::WindowLayout& main_menu_layout();
const runtime::WindowLayout& parameter_menu_layout();
// Fields 1 and 2 have no text and no action; the menu is field 3.
const runtime::WindowLayout& function_menu_layout();
const runtime::WindowLayout& modem_time_layout();

// The fields of the modem times window, in screen order (accept's numbers).
namespace modem_time_field {
constexpr int kOnDay = 1;
constexpr int kOnTime = 2;
constexpr int kOffDay = 3;
constexpr int kOffTime = 4;
constexpr int kConfirm = 5;
}  // namespace modem_time_field

}  // namespace app
