/*
 * An interrupt request passes through two bytes here, one bit per IRQ: a rising line latches it in
 * irr_, pending() picks the lowest-numbered candidate, acknowledge() moves it to isr_, and the EOI
 * write clears it there. Until that EOI, its bit in isr_ holds back the same IRQ and those with
 * higher numbers.
 */
#include "pc/pic.h"

#include "pc/bus.h"

namespace pc {

void Pic::set_input(int irq, std::uint32_t source_bit, bool high) {
  if (irq < 0 || irq > 7) return;
  std::uint32_t& sources = line_sources_[irq];
  const bool was_high = sources != 0;
  if (high)
    sources |= source_bit;
  else
    sources &= ~source_bit;
  // Only the step from no source to some source latches. With sources at 1, raising bit 2 gives 3
  // and latches nothing; lowering the line leaves an earlier latch standing.
  if (!was_high && sources != 0) irr_ = static_cast<std::uint8_t>(irr_ | (1u << irq));
}

std::optional<int> Pic::pending() const {
  if (!requesting()) return std::nullopt;
  for (int irq = 0; irq < 8; ++irq) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
    if (isr_ & bit) return std::nullopt;  // nothing of equal or lower priority
    if ((irr_ & bit) && !(imr_ & bit)) return irq;
  }
  return std::nullopt;
}

void Pic::acknowledge(int irq) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
  irr_ = static_cast<std::uint8_t>(irr_ & ~bit);
  isr_ = static_cast<std::uint8_t>(isr_ | bit);
}

std::uint8_t Pic::read(std::uint16_t port) const { return port == kPicMaskPort ? imr_ : irr_; }

void Pic::write(std::uint16_t port, std::uint8_t value) {
  if (port == kPicMaskPort) {
    imr_ = value;
    return;
  }
  // Command port: only the non-specific EOI is modelled; it ends the
  // highest-priority interrupt in service.
  if (value == kPicEoi) {
    for (int irq = 0; irq < 8; ++irq) {
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
      if (isr_ & bit) {
        isr_ = static_cast<std::uint8_t>(isr_ & ~bit);
        return;
      }
    }
  }
}

}  // namespace pc
