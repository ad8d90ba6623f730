/*
 * Builds a station in member order: the machine joins the world, the modem takes the machine's
 * clock and a new exchange line, and the ports are built around the modem.
 */
#include "sim/modem_machine.h"

#include <stdexcept>

namespace sim {
namespace {

std::array<pc::ComPortConfig, pc::ComPorts::kCount> port_config(const ModemMachineOptions& options,
                                                                  modem::Modem& modem) {
  if (options.modem_port < 0 || options.modem_port >= pc::ComPorts::kCount)
    throw std::invalid_argument("the modem's port is COM1 to COM4");
  std::array<pc::ComPortConfig, pc::ComPorts::kCount> config{};
  for (std::size_t i = 0; i < config.size(); ++i) config[i].present = options.other_ports[i];
  // Set after the loop, so the modem's port is present even when its flag in other_ports is false.
  config[static_cast<std::size_t>(options.modem_port)] = {true, &modem};
  return config;
}

}  // namespace

ModemMachine::ModemMachine(World& world, Exchange& exchange, ModemMachineOptions options)
    : machine_(world.add_machine(options.directory)),
      number_(options.number),
      modem_port_(options.modem_port),
      modem_([this] { return machine_.now(); }, exchange.add_line(number_, machine_)),
      ports_(machine_, port_config(options, modem_)) {
  machine_.add_device(&modem_);
}

// Runs before the members are destroyed, while the modem still exists to be taken off the machine.
ModemMachine::~ModemMachine() { machine_.remove_device(&modem_); }

}  // namespace sim
