#include "sim/fiber.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sim::Fiber;

TEST(Fiber, RunsUntilItYieldsAndGoesOnWhereItLeftOff) {
  std::vector<int> seen;
  std::optional<Fiber> fiber;
  fiber.emplace([&] {
    for (int i = 0; i < 3; ++i) {
      seen.push_back(i);
      fiber->yield();
    }
  });
  for (int turn = 1; turn <= 3; ++turn) {
    fiber->resume();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(turn));
    EXPECT_FALSE(fiber->finished());
  }
  fiber->resume();
  EXPECT_TRUE(fiber->finished());
  fiber->resume();  // a finished fiber stays finished
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(Fiber, AnExceptionEscapingTheBodyIsKeptForTheOneWhoResumes) {
  Fiber fiber([] { throw std::runtime_error("modem on fire"); });
  fiber.resume();
  ASSERT_TRUE(fiber.finished());
  try {
    std::rethrow_exception(fiber.failure());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "modem on fire");
  }
  EXPECT_FALSE(fiber.failure());
}

// Two machines' programs, each parked at a poll point in the middle of
// handling an exception: each must find its own exception again, whatever
// the other threw and caught meanwhile (the C++ run time keeps that state
// per thread, and both run on one).
TEST(Fiber, EachKeepsTheExceptionItIsHandlingAcrossTurns) {
  std::vector<std::string> rethrown;
  std::vector<int> in_flight;
  std::optional<Fiber> fibers[2];
  for (int n = 0; n < 2; ++n) {
    fibers[n].emplace([&, n] {
      try {
        try {
          throw std::runtime_error("error of " + std::to_string(n));
        } catch (...) {
          fibers[n]->yield();  // parked inside the handler
          throw;               // rethrows the exception being handled here
        }
      } catch (const std::runtime_error& e) {
        rethrown.push_back(e.what());
      }
      struct Unwinding {
        std::optional<Fiber>& self;
        std::vector<int>& counts;
        ~Unwinding() {
          counts.push_back(std::uncaught_exceptions());
          self->yield();  // parked while an exception passes through
          counts.push_back(std::uncaught_exceptions());
        }
      };
      try {
        Unwinding parked{fibers[n], in_flight};
        throw 1;
      } catch (int) {
      }
    });
  }
  for (int turn = 0; turn < 3; ++turn)
    for (auto& f : fibers) f->resume();
  EXPECT_EQ(rethrown, (std::vector<std::string>{"error of 0", "error of 1"}));
  EXPECT_EQ(in_flight, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(std::uncaught_exceptions(), 0);  // the resumer's own state is untouched
  for (auto& f : fibers) EXPECT_TRUE(f->finished());
}

}  // namespace
