#pragma once
// The escape from a call to command state: S12 of silence from the
// terminal, three S2 characters each within S12 of the one before, S12 of
// silence. The "+" characters go onto the line like any data; this only
// watches them.
#include <cstdint>

#include "pc/time.h"

namespace modem {

class EscapeGuard {
 public:
  // A byte from the terminal on line at `at`; `escape` is S2 (above 127:
  // no escape), `guard` S12's time.
  void byte(pc::Time at, std::uint8_t byte, int escape, pc::Time guard) {
    const pc::Time since = at - last_;
    last_ = at;
    if (escape <= 127 && byte == escape && count_ < 3 && (count_ == 0 ? since >= guard : since <= guard)) {
      if (++count_ == 3) due_ = at + guard;
    } else {
      reset();
    }
  }
  // The terminal's silence counts from `at` (the modem went on line then).
  void silent_since(pc::Time at) { last_ = at; }
  // No escape under way.
  void reset() {
    count_ = 0;
    due_ = pc::kNever;
  }
  // When the escape takes the modem to command state, if nothing comes
  // from the terminal before (kNever: no escape under way).
  pc::Time due() const { return due_; }

 private:
  pc::Time last_ = -pc::kDay;  // the last byte from the terminal
  int count_ = 0;              // escape characters seen so far
  pc::Time due_ = pc::kNever;
};

}  // namespace modem
