#include "pc/com_ports.h"

#include "pc/machine.h"

namespace pc {

namespace {
// The UARTs' source bits on their request lines, clear of the timer's bit 0.
constexpr std::uint32_t kFirstUartSourceBit = 0x100;
}  // namespace

ComPorts::ComPorts(Machine& machine, const std::array<ComPortConfig, kCount>& config) {
  for (int i = 0; i < kCount; ++i) {
    if (!config[i].present) continue;
    uarts_[i] = std::make_unique<Uart>(machine, kBases[i], kIrqs[i], kFirstUartSourceBit << i);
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
