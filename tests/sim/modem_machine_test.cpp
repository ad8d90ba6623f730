#include "sim/modem_machine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "pc/uart_registers.h"

namespace {

class ModemMachinePorts : public ::testing::TestWithParam<int> {};

// The modem is on the port asked for (its DSR shows there once DTR is up),
// the other ports present read as UARTs with nothing on the cable, and
// absent ones read FFh.
TEST_P(ModemMachinePorts, ModemHangsOnItsPortAndTheRestAreAsConfigured) {
  const int port = GetParam();
  const int other = (port + 2) % pc::ComPorts::kCount;
  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
  sim::Exchange exchange(world);
  sim::ModemMachineOptions options{.number = "1", .modem_port = port};
  options.other_ports[static_cast<std::size_t>(other)] = true;
  sim::ModemMachine station(world, exchange, options);
  EXPECT_EQ(station.modem_port(), port);
  const bool done = world.run_program(station.machine(), [&](pc::Machine& m) {
    for (int i = 0; i < pc::ComPorts::kCount; ++i) {
      const std::uint16_t base = pc::ComPorts::kBases[static_cast<std::size_t>(i)];
      m.outb(base + pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS);
      m.wait_for(10 * pc::kMillisecond);
      const std::uint8_t msr = m.inb(base + pc::UART_MSR);
      if (i == port)
        EXPECT_TRUE(msr & pc::MSR_DSR) << "COM" << i + 1;
      else if (i == other)
        EXPECT_EQ(msr & pc::MSR_DSR, 0) << "COM" << i + 1;
      else
        EXPECT_EQ(m.inb(base + pc::UART_LSR), 0xFF) << "COM" << i + 1;
    }
  });
  EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(EachPort, ModemMachinePorts, ::testing::Values(0, 1, 2, 3));

// Every present port, the modem's and the others, is at the firmware's line
// (2400 baud, 8N1) before any program runs.
TEST(ModemMachine, PresentPortsStartAtTheFirmwaresLine) {
  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
  sim::Exchange exchange(world);
  sim::ModemMachineOptions options{.number = "1", .modem_port = 1};
  options.other_ports[3] = true;
  sim::ModemMachine station(world, exchange, options);
  EXPECT_EQ(station.ports().uart(0), nullptr);
  EXPECT_EQ(station.ports().uart(2), nullptr);
  for (const int i : {1, 3}) {
    const pc::Uart& uart = *station.ports().uart(i);
    EXPECT_EQ(uart.divisor(), 48) << "COM" << i + 1;
    EXPECT_EQ(uart.lcr(), 0x03) << "COM" << i + 1;
    EXPECT_EQ(uart.mcr(), 0) << "COM" << i + 1;
  }
}

TEST(ModemMachine, RefusesAModemPortBeyondCom4) {
  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
  sim::Exchange exchange(world);
  EXPECT_THROW(sim::ModemMachine(world, exchange, {.number = "1", .modem_port = 4}), std::invalid_argument);
}

}  // namespace
