/*
 * Builds one Port for each configured entry, adds its modem or tty to the machine as a timed
 * device, collects its line or tty as a pump, and creates the UARTs last, over the finished array.
 * Modems and ttys read machine time through one callback; lines and ttys make the machine
 * reschedule through another. Teardown goes the other way: UARTs, then the devices' places on the
 * machine, then the ports themselves.
 */
#include "host/lines/serial_equipment.h"

#include <stdexcept>

#include "host/lines/tcp_line.h"
#include "host/lines/tty_device.h"
#include "modem/modem.h"

namespace host {

// Members are destroyed in reverse order, so the modem goes before the line it refers to. At most
// one of modem and tty is set.
struct SerialEquipment::Port {
  std::unique_ptr<TcpLine> line;
  std::unique_ptr<modem::Modem> modem;
  std::unique_ptr<TtyDevice> tty;

  pc::SerialDevice* device() const {
    if (modem) return modem.get();
    if (tty) return tty.get();
    return nullptr;
  }
  pc::Device* timed() const {
    if (modem) return modem.get();
    if (tty) return tty.get();
    return nullptr;
  }
};

SerialEquipment::SerialEquipment(pc::Machine& machine, const MachineConfig& config,
                                 std::vector<std::string>& problems, Log log)
    : machine_(machine) {
  auto clock = [&machine] { return machine.now(); };
  auto wake = [&machine] { machine.reschedule(); };
  std::array<pc::ComPortConfig, pc::ComPorts::kCount> uarts{};
  try {
    for (std::size_t i = 0; i < config.ports.size(); ++i) {
      const PortAttachment& a = config.ports[i];
      auto port = std::make_unique<Port>();
      const std::string com = "COM" + std::to_string(i + 1);
      Log port_log;
      if (log) port_log = [log, com](const std::string& s) { log(com + ": " + s); };
      switch (a.kind) {
        case PortAttachment::Kind::Absent:
        case PortAttachment::Kind::Nothing:
          break;
        case PortAttachment::Kind::Modem: {
          TcpLineOptions options;
          options.listen = a.listen;
          options.log = port_log;
          if (!a.phone_book.empty()) {
            auto book = PhoneBook::read(a.phone_book, problems);
            // A refused book leaves its reason as the last problem, which becomes the exception's
            // text.
            if (!book) throw std::runtime_error(problems.back());
            options.phone_book = std::move(*book);
          }
          port->line = std::make_unique<TcpLine>(std::move(options));
          port->line->set_wake(wake);
          port->modem = std::make_unique<modem::Modem>(clock, *port->line);
          port->modem->set_log(port_log);
          pumps_.push_back(port->line.get());
          break;
        }
        case PortAttachment::Kind::Tty:
          port->tty = std::make_unique<TtyDevice>(a.device, clock);
          port->tty->set_wake(wake);
          pumps_.push_back(port->tty.get());
          break;
      }
      // Absent gives {false, nullptr}; Nothing gives {true, nullptr}, a port that is there with no
      // device on it.
      uarts[i] = {a.kind != PortAttachment::Kind::Absent, port->device()};
      ports_.push_back(std::move(port));
      if (pc::Device* d = ports_.back()->timed()) machine.add_device(d);
    }
    com_ports_ = std::make_unique<pc::ComPorts>(machine, uarts);
  } catch (...) {
    // A constructor that throws gets no destructor call, so devices are taken off the machine
    // here, before ports_ frees them.
    for (auto& p : ports_)
      if (pc::Device* d = p->timed()) machine_.remove_device(d);
    throw;
  }
}

SerialEquipment::~SerialEquipment() {
  com_ports_.reset();  // the UARTs let go of their cables first
  for (auto& p : ports_)
    if (pc::Device* d = p->timed()) machine_.remove_device(d);
}

modem::Modem* SerialEquipment::modem(int index) const {
  if (index < 0 || index >= static_cast<int>(ports_.size())) return nullptr;
  return ports_[static_cast<std::size_t>(index)]->modem.get();
}

std::uint16_t SerialEquipment::listening_port(int index) const {
  if (index < 0 || index >= static_cast<int>(ports_.size())) return 0;
  const auto& line = ports_[static_cast<std::size_t>(index)]->line;
  return line ? line->listening_port() : 0;
}

}  // namespace host
