#pragma once
// A device that lives in machine time: the machine brings it up to "now" at
// poll points, whenever now has reached the time it asked for.
#include <cstdint>

#include "pc/time.h"

namespace pc {

class Device {
 public:
  virtual ~Device() = default;
  // Bring the device's state up to now (never called with a time earlier
  // than a previous call).
  virtual void advance(Time now) = 0;
  // The earliest time at which the device has something to do (a byte that
  // finishes, a ring, a time-out), or kNever. The machine does not call
  // advance() before then unless something else happens (an input from
  // outside), so this must not be later than the true next event.
  //
  // The machine keeps the answer: it asks again only after it has advanced
  // the device and after someone said the answer moved. So whatever moves
  // it other than advance() says so: a register write through
  // Machine::next_event_moved() (the UART does, for itself and for the
  // device on its cable, after each call it makes over the cable), input
  // from outside through Machine::reschedule().
  virtual Time next_event() const = 0;
};

// A device in the I/O space (the UARTs). Offsets count from its base port.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::uint8_t io_read(std::uint16_t offset) = 0;
  virtual void io_write(std::uint16_t offset, std::uint8_t value) = 0;
};

}  // namespace pc
