#pragma once
// The times both sides show of a file on the way: elapsed since its start,
// and remaining at the rate so far.
#include <cstdint>

#include "runtime/runtime.h"

namespace protocol {

struct TransferTimes {
  std::int32_t remaining = 0;  // hundredths
  std::int32_t elapsed = 0;
  std::int32_t total() const { return remaining + elapsed; }
};

// `done` of `size` bytes since `start` (clock hundredths), at clock `now`;
// once midnight has passed, `start` is moved back a day. No rate yet
// (nothing done, no time passed) leaves nothing remaining.
inline TransferTimes transfer_times(std::int32_t& start, std::int32_t now, std::int64_t size, std::int64_t done) {
  if (start > now) start -= runtime::kHundredthsPerDay;
  const std::int32_t elapsed = now - start;
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
  const auto remaining = rate > 0 ? static_cast<std::int32_t>(static_cast<double>(size - done) / rate) : 0;
  return {remaining, elapsed};
}

}  // namespace protocol
