#pragma once
// The 8259 interrupt controller as a PC programs it: mask register at 21h,
// non-specific EOI at 20h, fixed priority by IRQ number (0 highest),
// edge-triggered request lines.
#include <cstdint>
#include <optional>

namespace pc {

class Pic {
 public:
  // Level of one source on a request line. Several sources may share a line
  // (two UARTs on IRQ 4); the line is high while any of them is. A rising
  // edge latches the request.
  void set_input(int irq, std::uint32_t source_bit, bool high);

  // The IRQ the controller would signal now, if any: the highest-priority
  // request that is unmasked and above every request in service.
  std::optional<int> pending() const;
  // Whether an unmasked request is latched; without one nothing is pending
  // (the cheap test, asked at every poll point).
  bool requesting() const { return (irr_ & ~imr_) != 0; }
  // The CPU takes the interrupt: the request moves to in-service.
  void acknowledge(int irq);

  std::uint8_t read(std::uint16_t port) const;
  void write(std::uint16_t port, std::uint8_t value);

  std::uint8_t imr() const { return imr_; }
  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }

 private:
  std::uint8_t imr_ = 0xB8;  // as the BIOS leaves it: timer, keyboard, cascade, floppy open
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint32_t line_sources_[8] = {};
};

}  // namespace pc
