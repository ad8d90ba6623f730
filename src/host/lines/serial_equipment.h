#pragma once
// The serial equipment of a station's machine on the host, built from its
// configuration (host/config/machine_file.h): the UARTs, and on them the
// emulated modems with their TCP lines and the tty pass-throughs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/config/machine_file.h"
#include "host/pump.h"
#include "pc/com_ports.h"
#include "pc/machine.h"

namespace modem {
class Modem;
}

namespace host {

// The serial ports of a configuration, built on a machine: its UARTs, and
// on them the emulated modems with their TCP lines and the tty devices.
// Modems and ttys run on the machine's time and wake it when input comes.
//
// Lifetime: lives no longer than the machine; the pumps it hands out live as
// long as it does. Everything runs on the machine's thread (the wall
// clockwork calls the pumps from the machine's poll points).
class SerialEquipment {
 public:
  using Log = std::function<void(const std::string&)>;

  // Throws std::runtime_error when a port cannot be set up (an address that
  // cannot be bound, a tty that cannot be opened, a phone book that cannot
  // be read). Bad phone book lines are
  // appended to `problems` and skipped. `log` gets the modems' and lines' call
  // log (may be empty).
  SerialEquipment(pc::Machine& machine, const MachineConfig& config, std::vector<std::string>& problems,
                  Log log = {});
  ~SerialEquipment();
  SerialEquipment(const SerialEquipment&) = delete;
  SerialEquipment& operator=(const SerialEquipment&) = delete;

  // Attach these to the wall clockwork (WallClockwork::add_pump).
  const std::vector<Pump*>& pumps() const { return pumps_; }
  pc::ComPorts& com_ports() { return *com_ports_; }
  // The emulated modem on port `index` (0 = COM1), or nullptr.
  modem::Modem* modem(int index) const;
  // The TCP port the modem on port `index` listens on, or 0.
  std::uint16_t listening_port(int index) const;

 private:
  struct Port;

  pc::Machine& machine_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::unique_ptr<pc::ComPorts> com_ports_;
  std::vector<Pump*> pumps_;
};

}  // namespace host
