#pragma once
// pc::Bus: what an 8086 program sees of the PC, and all that COMM may use.
// Every call but release_time_slice() is a poll point: the machine brings its
// devices up to now and delivers due interrupts before (or, for
// disable/enable, after) it acts.
#include <cstdint>

#include "pc/interrupt_handler.h"

namespace pc {

class Bus {
 public:
  virtual ~Bus() = default;

  // The I/O space. An unmapped port reads FFh and ignores writes.
  virtual std::uint8_t inb(std::uint16_t port) = 0;
  virtual void outb(std::uint16_t port, std::uint8_t value) = 0;

  // The interrupt flag (CLI / STI).
  virtual void disable() = 0;
  virtual void enable() = 0;

  // The interrupt vector table (DOS functions 35h and 25h).
  virtual InterruptHandler getvect(std::uint8_t vector) = 0;
  virtual void setvect(std::uint8_t vector, InterruptHandler handler) = 0;

  // Calls a handler as an interrupt would (PUSHF; CALL FAR): with interrupts
  // disabled, restoring the interrupt flag afterwards. An empty one does nothing.
  virtual void call_interrupt(InterruptHandler handler) = 0;

  // Low word of the BIOS tick counter (0040:006Ch), 18.2 ticks a second since
  // midnight.
  virtual std::uint16_t ticks() = 0;

  // Said in a busy-wait whose condition only an interrupt, a device or the
  // passing of time can change (a byte awaited, a register bit, a tick),
  // as a program under a multitasker gives up the rest of its time slice:
  // the machine may let its next poll point wait for the next due event or
  // outside input. Not a poll point. The program sees nothing it could not
  // see without it: machine time moves on at the next poll point, never
  // past a due event. The next poll point is the wait, whatever call it is:
  // say it right before the one that looks again.
  virtual void release_time_slice() {}
};

// Standard vectors and ports.
constexpr std::uint8_t kVectorTimer = 0x08;      // IRQ 0
constexpr std::uint8_t kVectorUserTick = 0x1C;   // called by the BIOS on every tick
constexpr std::uint8_t kIrqVectorBase = 0x08;    // IRQ n is vector 8 + n
constexpr std::uint16_t kPicCommandPort = 0x20;
constexpr std::uint16_t kPicMaskPort = 0x21;
constexpr std::uint8_t kPicEoi = 0x20;           // non-specific end of interrupt

}  // namespace pc
