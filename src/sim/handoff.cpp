/*
 * A counting semaphore on a futex: a post adds one to the count, a wait takes one off, spinning
 * first and then sleeping on the count itself. A post that comes before its wait is kept in the
 * count. Waiters about to sleep register in a second counter, so a post that sees none skips the
 * system call.
 */
#include "sim/handoff.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace sim {

namespace {
void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void futex_wake(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
bool several_cores() { return std::thread::hardware_concurrency() > 1; }
}  // namespace

void Handoff::post() {
  posted_.fetch_add(1, std::memory_order_release);
  if (sleeping_.load(std::memory_order_seq_cst) != 0) futex_wake(&posted_);
}

void Handoff::wait(int spins) {
  // With a single core, spinning would only keep the poster from running.
  static const bool spin = several_cores();
  for (int i = 0; spin && i < spins; ++i) {
    std::uint32_t p = posted_.load(std::memory_order_acquire);
    if (p != 0 && posted_.compare_exchange_weak(p, p - 1, std::memory_order_acquire)) return;
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
  for (;;) {
    std::uint32_t p = posted_.load(std::memory_order_acquire);
    if (p != 0) {
      if (posted_.compare_exchange_weak(p, p - 1, std::memory_order_acquire)) return;
      continue;
    }
    sleeping_.fetch_add(1, std::memory_order_seq_cst);
    // The kernel compares the count with 0 again before sleeping, so a post landing just after
    // this load makes the call return at once.
    if (posted_.load(std::memory_order_seq_cst) == 0) futex_wait(&posted_, 0);
    sleeping_.fetch_sub(1, std::memory_order_seq_cst);
  }
}

}  // namespace sim
