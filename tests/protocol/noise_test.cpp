// Six files of 250 bytes from A's ready state to B's over a line that
// damages (one bit flipped) or doubles one byte in 500: no entry is "S"
// without its file whole at B under its own name, no file arrives under
// another's name, and every file is delivered. A few seeds here; the sweep
// over 40 is bench/bench_protocol.cpp's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocol/noisy_line.h"

namespace protocol_test {
namespace {

struct NoiseCase {
  Noise noise;
  std::uint64_t seed;
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << noise_name(c.noise) << c.seed; }

class NoiseSweep : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseSweep, NothingIsLostOrMisnamedAndEveryFileArrives) {
  const NoisyOutcome o = run_noisy_line({.noise = GetParam().noise, .seed = GetParam().seed});
  EXPECT_GT(o.faults, 0u);
  EXPECT_EQ(o.lost, 0);
  EXPECT_EQ(o.misnamed, 0);
  EXPECT_EQ(o.refused, 0);
  EXPECT_EQ(o.sent, o.queued);
  EXPECT_EQ(o.delivered, o.queued);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoiseSweep,
                         ::testing::Values(NoiseCase{Noise::kCorrupt, 1}, NoiseCase{Noise::kCorrupt, 2},
                                           NoiseCase{Noise::kCorrupt, 3}, NoiseCase{Noise::kDuplicate, 1},
                                           NoiseCase{Noise::kDuplicate, 2}, NoiseCase{Noise::kDuplicate, 3}),
                         [](const ::testing::TestParamInfo<NoiseCase>& p) {
                           return std::string(noise_name(p.param.noise)) + std::to_string(p.param.seed);
                         });

}  // namespace
}  // namespace protocol_test
