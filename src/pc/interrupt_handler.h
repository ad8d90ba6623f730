#pragma once
// What an interrupt vector holds: a routine and the object it works on. A
// small value type that can be empty ("no vector saved") and compares equal
// to the same routine on the same object, so that a program can save a vector,
// install its own handler and later put the saved one back.

namespace pc {

class InterruptHandler {
 public:
  using Routine = void (*)(void* context);

  constexpr InterruptHandler() = default;
  constexpr InterruptHandler(Routine routine, void* context) : routine_(routine), context_(context) {}

  // A handler for a member function: InterruptHandler::of<&Comm::receive_isr>(this).
  template <auto Member, class T>
  static InterruptHandler of(T* object) {
    return InterruptHandler([](void* c) { (static_cast<T*>(c)->*Member)(); }, object);
  }

  constexpr bool empty() const { return routine_ == nullptr; }
  constexpr explicit operator bool() const { return !empty(); }
  constexpr bool operator==(const InterruptHandler&) const = default;

  // Runs the routine; an empty handler does nothing. Callers that want
  // interrupt semantics (flag saved, interrupts off) use Bus::call_interrupt.
  void run() const {
    if (routine_) routine_(context_);
  }

 private:
  Routine routine_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace pc
