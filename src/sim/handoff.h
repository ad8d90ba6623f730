#pragma once
// A one-way signal between two threads that hand a baton back and forth
// many thousands of times a virtual second. The waiter spins briefly (the
// other side usually answers within microseconds) and then sleeps on a futex,
// so a machine that is not its turn costs no CPU.
#include <atomic>
#include <cstdint>

namespace sim {

class Handoff {
 public:
  // Spins of a waiter that expects the post soon (on a host with several
  // cores); a waiter that knows it is in for a long wait spins less, so as
  // not to take the CPU from the thread it waits for.
  static constexpr int kSpins = 20000;

  void post();
  void wait(int spins = kSpins);

 private:
  std::atomic<std::uint32_t> posted_{0};   // number of posts not yet taken
  std::atomic<std::uint32_t> sleeping_{0};
};

}  // namespace sim
