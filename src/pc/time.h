#pragma once
// Machine time: nanoseconds since midnight of day 0 (28 December 1800) on the
// machine's own calendar. Both clockworks (virtual and wall) count in it.
#include <cstdint>
#include <limits>

namespace pc {

using Time = std::int64_t;

constexpr Time kNanosecond = 1;
constexpr Time kMicrosecond = 1000;
constexpr Time kMillisecond = 1000 * kMicrosecond;
constexpr Time kSecond = 1000 * kMillisecond;
constexpr Time kHundredth = 10 * kMillisecond;
constexpr Time kDay = 86400 * kSecond;
constexpr Time kNever = std::numeric_limits<Time>::max();

// The BIOS timer: 1,573,040 ticks a day (18.2 a second), counted from midnight.
constexpr std::int64_t kTicksPerDay = 1573040;

// kTicksPerDay / kDay reduced by their common factor 80, so that a day's
// worth of either fits 64 bits when multiplied by the other.
constexpr std::int64_t kTickNumerator = kTicksPerDay / 80;   // 19663
constexpr std::int64_t kTickDenominator = kDay / 80;         // 1,080,000,000,000

// Ticks since midnight at a moment of the day (0 <= of_day < kDay).
constexpr std::int64_t ticks_of_day(Time of_day) { return of_day * kTickNumerator / kTickDenominator; }

// The moment of the day at which tick n since midnight begins (rounded up, so
// that ticks_of_day(tick_start(n)) == n).
constexpr Time tick_start(std::int64_t n) {
  return (n * kTickDenominator + kTickNumerator - 1) / kTickNumerator;
}

}  // namespace pc
