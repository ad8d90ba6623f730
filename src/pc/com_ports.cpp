#include "pc/com_ports.h"

#include "pc/machine.h"

namespace pc {

namespace {
// The UARTs' source bits on their request lines, clear of the timer's bit 0.
constexpr std::uint32_t kFirstUartSourceBit = 0x100;

// What the firmware writes to a UART at power-up, in the order a program sets
// a line: divisor latch open, divisor, then the line code, which closes it.
void program_power_up_line(Uart& uart) {
  uart.io_write(UART_LCR, LCR_DLAB);
  uart.io_write(UART_DLL, static_cast<std::uint8_t>(ComPorts::kPowerUpDivisor & 0xFF));
  uart.io_write(UART_DLM, static_cast<std::uint8_t>(ComPorts::kPowerUpDivisor >> 8));
  uart.io_write(UART_LCR, ComPorts::kPowerUpLineControl);
}
}  // namespace

ComPorts::ComPorts(Machine& machine, const std::array<ComPortConfig, kCount>& config) {
  for (int i = 0; i < kCount; ++i) {
    if (!config[i].present) continue;
    uarts_[i] = std::make_unique<Uart>(machine, kBases[i], kIrqs[i], kFirstUartSourceBit << i);
    // Before the cable is connected: the device is told the firmware's line
    // as the one the port starts at, never the chip's reset divisor.
    program_power_up_line(*uarts_[i]);
    if (config[i].device) uarts_[i]->connect(config[i].device);
  }
}

ComPorts::~ComPorts() = default;

Uart* ComPorts::uart(int index) const {
  if (index < 0 || index >= kCount) return nullptr;
  return uarts_[index].get();
}

void ComPorts::connect(int index, SerialDevice* device) {
  if (Uart* u = uart(index)) u->connect(device);
}

}  // namespace pc
