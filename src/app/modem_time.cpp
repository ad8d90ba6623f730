// MODEM_TIME: the period in which the modem answers calls. The four globals
// live in memory only; the checks keep OFF_DAY at 0 whenever ON_DAY is 0 and
// the off moment from lying before the on moment.
#include "app/layouts.h"
#include "app/station.h"

namespace app {

namespace key = runtime::key;
using namespace modem_time_field;

void Station::MODEM_TIME() {
  auto& ON_DAY = state_.ON_DAY;
  auto& ON_TIME = state_.ON_TIME;
  auto& OFF_DAY = state_.OFF_DAY;
  auto& OFF_TIME = state_.OFF_TIME;
  runtime::Window window(rt_, modem_time_layout(), {ON_DAY, ON_TIME, OFF_DAY, OFF_TIME});
  if (ON_DAY == 0) ON_DAY = OFF_DAY = rt_.today();
  auto& keys = rt_.keys();
  auto refuse = [&](int field) {
    rt_.beep();
    keys.select(field);
  };
  for (;;) {
    keys.display();
    keys.alert();
    keys.alert(key::CtrlEnter);
    keys.accept();
    if (keys.key() == key::CtrlEnter) {
      keys.update();
      keys.select_all();
      continue;
    }
    switch (keys.field()) {
      case kOnDay:  // also when Esc tried to leave the screen here
        if (ON_DAY == 0) OFF_DAY = 0;
        break;
      case kOnTime:
        if (ON_TIME == 0) {
          OFF_TIME = ON_DAY = OFF_DAY = 0;
          keys.select(kConfirm);
        } else if (ON_DAY == 0 && !keys.completing()) {
          // A daily period: the off day is skipped. (A completion pass checks
          // the off day anyway and leaves it at 0, so it need not be ended.)
          keys.select(kOffTime);
        }
        break;
      case kOffDay:
        if (ON_DAY == 0) {
          OFF_DAY = 0;  // reached back from the off time: a daily period has no off day
        } else if (OFF_DAY < ON_DAY) {
          refuse(kOffDay);
        }
        break;
      case kOffTime: {
        const bool before = ON_DAY == 0 ? OFF_TIME < ON_TIME
                                        : OFF_DAY < ON_DAY || (OFF_DAY == ON_DAY && OFF_TIME < ON_TIME);
        if (before) refuse(kOffTime);
        break;
      }
      case kConfirm:
        if (keys.key() == key::Esc || keys.key() == key::Up) {
          keys.select(kOffTime);
          break;
        }
        return;
      default: break;
    }
  }
}

}  // namespace app
