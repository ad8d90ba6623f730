#include "sim/fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

namespace sim {

namespace {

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

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

struct Fiber::Context {
  ucontext_t own{};
  ucontext_t caller{};
  ExceptionState own_exceptions;
  ExceptionState caller_exceptions;
  SanitizerStack own_stack;
  SanitizerStack caller_stack;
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
  if (::getcontext(&context_->own) != 0) {
    ::munmap(stack_, guard + stack_size_);
    throw std::system_error(errno, std::generic_category(), "cannot make a machine's context");
  }
  context_->own.uc_stack.ss_sp = base;
  context_->own.uc_stack.ss_size = stack_size_;
  context_->own.uc_link = nullptr;
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  ::makecontext(&context_->own, reinterpret_cast<void (*)()>(&Fiber::entry), 2,
                static_cast<unsigned>(self & 0xFFFFFFFFu), static_cast<unsigned>(self >> 32));
}

Fiber::~Fiber() { ::munmap(stack_, page_size() + stack_size_); }

void Fiber::entry(unsigned low, unsigned high) {
  auto* fiber = reinterpret_cast<Fiber*>(static_cast<std::uintptr_t>(low) | (static_cast<std::uintptr_t>(high) << 32));
  finish_switch(nullptr, &fiber->context_->caller_stack);
  try {
    fiber->body_();
  } catch (...) {
    fiber->failure_ = std::current_exception();
  }
  fiber->finished_ = true;
  fiber->switch_out();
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
  ::swapcontext(&c.caller, &c.own);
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
  ::swapcontext(&c.own, &c.caller);
  finish_switch(fake_stack, &c.caller_stack);
}

}  // namespace sim
