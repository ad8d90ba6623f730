// The times both sides show of a file on the way, across midnight too.
#include "protocol/transfer_times.h"

#include <gtest/gtest.h>

namespace protocol {
namespace {

TEST(TransferTimes, RemainingIsAtTheRateSoFarAndNoneWithoutARate) {
  const struct {
    std::int32_t start, now;
    std::int64_t size, done;
    std::int32_t remaining, elapsed;
  } cases[] = {
      {1000, 1500, 4000, 1000, 1500, 500},  // 2 bytes a hundredth
      {1000, 1000, 4000, 1000, 0, 0},       // no time passed
      {1000, 1500, 4000, 0, 0, 500},        // nothing done
      {1000, 1500, 1000, 1000, 0, 500},     // all done
  };
  for (const auto& c : cases) {
    std::int32_t start = c.start;
    const TransferTimes t = transfer_times(start, c.now, c.size, c.done);
    EXPECT_EQ(t.remaining, c.remaining) << c.done << " of " << c.size;
    EXPECT_EQ(t.elapsed, c.elapsed) << c.done << " of " << c.size;
    EXPECT_EQ(t.total(), c.remaining + c.elapsed);
    EXPECT_EQ(start, c.start);
  }
}

// Once midnight has passed, the start moves back a day, and stays there for
// the times after.
TEST(TransferTimes, CountOnAcrossMidnight) {
  std::int32_t start = runtime::kHundredthsPerDay - 100;
  EXPECT_EQ(transfer_times(start, 300, 800, 400).elapsed, 400);
  EXPECT_EQ(start, -100);
  EXPECT_EQ(transfer_times(start, 700, 800, 800).elapsed, 800);
}

}  // namespace
}  // namespace protocol
