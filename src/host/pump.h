#pragma once
// Something outside the machine that the wall clockwork looks at between poll
// points: the terminal, a socket, a tty. While the machine is idle the
// clockwork sleeps on the pumps' file descriptors, so input wakes it at once.
#include <vector>

#include "pc/time.h"

namespace host {

class Pump {
 public:
  virtual ~Pump() = default;
  // Descriptors to wait on (for reading) while the machine is idle. Leave
  // out one that has reached its end: it would wake every sleep at once.
  virtual std::vector<int> fds() const = 0;
  // Moves whatever is there into the machine (keys, bytes, a lost
  // connection). Returns true if anything happened.
  virtual bool pump(pc::Time now) = 0;
};

}  // namespace host
