#include "sim/fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_FIBER_ASAN 1
#endif
#endif

#ifdef KESTREL_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define KESTREL_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTREL_FIBER_TSAN 1
#endif
#endif

#ifdef KESTREL_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace sim {

namespace {

namespace ctx = boost::context::detail;

// The per-thread exception-handling state of the C++ run time, as the
// Itanium C++ ABI lays it out (the exceptions being handled, innermost
// first, and the number thrown but not yet caught).
struct ExceptionState {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};

ExceptionState* thread_exception_state() {
  return reinterpret_cast<ExceptionState*>(abi::__cxa_get_globals());
}

// Tells the address sanitizer which stack the thread is about to run on, so
// that it neither reports the switch nor mixes up the stacks' shadow memory.
struct SanitizerStack {
  const void* bottom = nullptr;
  std::size_t size = 0;
};

void start_switch([[maybe_unused]] void** fake_stack, [[maybe_unused]] const SanitizerStack& to) {
#ifdef KESTREL_FIBER_ASAN
  __sanitizer_start_switch_fiber(fake_stack, to.bottom, to.size);
#endif
}

void finish_switch([[maybe_unused]] void* fake_stack, [[maybe_unused]] SanitizerStack* from) {
#ifdef KESTREL_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, from ? &from->bottom : nullptr, from ? &from->size : nullptr);
#endif
}

// Tells the thread sanitizer which fiber the thread runs, so that it keeps
// each fiber's stack and happens-before order apart.
void* new_race_fiber() {
#ifdef KESTREL_FIBER_TSAN
  return __tsan_create_fiber(0);
#else
  return nullptr;
#endif
}

void* current_race_fiber() {
#ifdef KESTREL_FIBER_TSAN
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

void switch_race_fiber([[maybe_unused]] void* to) {
#ifdef KESTREL_FIBER_TSAN
  __tsan_switch_to_fiber(to, 0);
#endif
}

void destroy_race_fiber([[maybe_unused]] void* fiber) {
#ifdef KESTREL_FIBER_TSAN
  if (fiber) __tsan_destroy_fiber(fiber);
#endif
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

// The two ends of a switch as Boost.Context's fcontext keeps them: where the
// fiber stopped and where its resumer did. Unlike glibc's swapcontext, a jump
// saves and restores only the callee-saved registers and leaves the signal
// mask alone, so it makes no system call (one per switch was most of the cost
// of a busy world).
struct Fiber::Context {
  ctx::fcontext_t own = nullptr;
  ctx::fcontext_t caller = nullptr;
  ExceptionState own_exceptions;
  ExceptionState caller_exceptions;
  SanitizerStack own_stack;
  SanitizerStack caller_stack;
  void* own_race_fiber = nullptr;
  void* caller_race_fiber = nullptr;
};

Fiber::Fiber(std::function<void()> body, std::size_t stack_size)
    : body_(std::move(body)), stack_size_(stack_size), context_(std::make_unique<Context>()) {
  const std::size_t guard = page_size();
  stack_ = ::mmap(nullptr, guard + stack_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                  -1, 0);
  if (stack_ == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(), "cannot map a machine's stack");
  }
  // A program that overruns its stack faults on the guard page instead of
  // writing over another machine's memory.
  ::mprotect(stack_, guard, PROT_NONE);
  char* base = static_cast<char*>(stack_) + guard;
  context_->own_stack = {base, stack_size_};
  context_->own_race_fiber = new_race_fiber();
  // The stack grows down from the end of the mapping.
  context_->own = ctx::make_fcontext(base + stack_size_, stack_size_, [](ctx::transfer_t from) {
    static_cast<Fiber*>(from.data)->run(from.fctx);
  });
}

Fiber::~Fiber() {
  destroy_race_fiber(context_->own_race_fiber);
  ::munmap(stack_, page_size() + stack_size_);
}

void Fiber::run(void* caller) {
  context_->caller = caller;
  finish_switch(nullptr, &context_->caller_stack);
  try {
    body_();
  } catch (...) {
    failure_ = std::current_exception();
  }
  finished_ = true;
  switch_out();
  std::abort();  // a finished fiber is never resumed
}

void Fiber::resume() {
  if (finished_ || running_) return;
  switch_in();
}

void Fiber::yield() {
  if (running_) switch_out();
}

void Fiber::switch_in() {
  Context& c = *context_;
  ExceptionState* state = thread_exception_state();
  c.caller_exceptions = *state;
  *state = c.own_exceptions;
  running_ = true;
  void* fake_stack = nullptr;
  start_switch(&fake_stack, c.own_stack);
  c.caller_race_fiber = current_race_fiber();
  switch_race_fiber(c.own_race_fiber);
  c.own = ctx::jump_fcontext(c.own, this).fctx;
  finish_switch(fake_stack, nullptr);
  running_ = false;
  state = thread_exception_state();
  c.own_exceptions = *state;
  *state = c.caller_exceptions;
}

void Fiber::switch_out() {
  Context& c = *context_;
  // A fiber that has ended leaves nothing on its stack for the sanitizer to
  // keep (a null fake stack tells it so).
  void* fake_stack = nullptr;
  start_switch(finished_ ? nullptr : &fake_stack, c.caller_stack);
  switch_race_fiber(c.caller_race_fiber);
  c.caller = ctx::jump_fcontext(c.caller, nullptr).fctx;
  finish_switch(fake_stack, &c.caller_stack);
}

}  // namespace sim
