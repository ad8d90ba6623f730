#pragma once
// A body of code with its own stack that runs on the thread that resumes it,
// until it yields back or ends: the simulated world runs its machines' programs
// as fibers, so handing the baton from one machine to the next is a user-space
// context switch instead of a kernel thread switch (the world hands it round
// tens of thousands of times a virtual minute, and a thread switch costs tens
// of microseconds where this costs well under one).
//
// Each fiber keeps its own exception-handling state (the exceptions being
// handled and the count of those in flight), which the C++ run time otherwise
// keeps per thread: a program may be parked inside a catch block or while
// unwinding, and another machine's program must not see or disturb that.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace sim {

class Fiber {
 public:
  static constexpr std::size_t kStackSize = 8u << 20;  // reserved, not committed

  explicit Fiber(std::function<void()> body, std::size_t stack_size = kStackSize);
  // A fiber destroyed before it ended loses whatever its stack held: end it
  // first (the world halts its machine and resumes it until it has).
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // From outside: runs the fiber until it yields or ends. An exception that
  // escapes the body is kept for failure().
  void resume();
  // From inside the fiber: back to whoever resumed it (elsewhere, nothing).
  void yield();

  bool finished() const { return finished_; }
  std::exception_ptr failure() { return std::exchange(failure_, nullptr); }

 private:
  struct Context;
  // Where the first switch into the fiber lands, from `caller`. Never
  // returns, but is not marked so: the sanitizer would be told of a
  // no-return call on the new stack before it has been told of the switch.
  void run(void* caller);
  void switch_in();
  void switch_out();

  std::function<void()> body_;
  std::size_t stack_size_;
  void* stack_ = nullptr;  // mapping: a guard page, then the stack
  std::unique_ptr<Context> context_;
  bool running_ = false;
  bool finished_ = false;
  std::exception_ptr failure_;
};

}  // namespace sim
