#pragma once
// The clock service and the waits, as a program sees them: each call is a
// poll point, and a wait is a busy loop over poll points, so that time
// always moves.
#include <cstdint>

#include "pc/time.h"

namespace pc {

class Clock {
 public:
  virtual ~Clock() = default;
  // The day number (4 = 1 January 1801) and the time of day (hundredths
  // since midnight plus 1).
  virtual std::int32_t today() = 0;
  virtual std::int32_t clock() = 0;
  // Busy-waits through poll points until `duration` has passed.
  virtual void wait_for(Time duration) = 0;
};

}  // namespace pc
