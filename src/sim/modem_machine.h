#pragma once
// One simulated station's machine, the one way tests, benchmarks and
// kestrel-sim build it: a machine of the world with a directory of its own,
// its serial ports, and an emulated modem on one of them plugged into a line
// of the world's exchange under the station's telephone number. What runs on
// the machine is the caller's: a station program (app::Station on
// machine().peripherals() and machine()), a scripted modem peer, a test's
// polled serial I/O.
//
//   sim::World world(date, time);
//   sim::Exchange exchange(world);
//   sim::ModemMachine a(world, exchange, {.directory = "A", .number = "5551000"});
//   sim::ModemMachine b(world, exchange, {.directory = "B", .number = "5552000", .modem_port = 1});
//   world.start(a.machine(), [](pc::Machine& m) { /* the program */ });
//
// Lifetime: lives no longer than the world and the exchange; the modem
// stays registered with the machine until this object goes.
#include <array>
#include <filesystem>
#include <string>

#include "modem/modem.h"
#include "pc/com_ports.h"
#include "pc/machine.h"
#include "sim/exchange.h"
#include "sim/world.h"

namespace sim {

struct ModemMachineOptions {
  std::filesystem::path directory = ".";  // the station's directory
  std::string number;                      // the modem's number on the exchange
  int modem_port = 0;                      // the port the modem hangs on (0 = COM1)
  // Ports present besides the modem's, with nothing on their cables.
  std::array<bool, pc::ComPorts::kCount> other_ports{};
};

class ModemMachine {
 public:
  ModemMachine(World& world, Exchange& exchange, ModemMachineOptions options);
  ~ModemMachine();
  ModemMachine(const ModemMachine&) = delete;
  ModemMachine& operator=(const ModemMachine&) = delete;

  pc::Machine& machine() { return machine_; }
  modem::Modem& modem() { return modem_; }
  pc::ComPorts& ports() { return ports_; }
  const std::string& number() const { return number_; }
  int modem_port() const { return modem_port_; }

 private:
  pc::Machine& machine_;
  std::string number_;
  int modem_port_;
  modem::Modem modem_;
  pc::ComPorts ports_;  // after the modem: the UARTs let go of it first
};

}  // namespace sim
