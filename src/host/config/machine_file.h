#pragma once
// The station's machine: which of the four serial ports exist and what hangs
// on each, from `kestrel`'s options and an optional machine file in the
// station's directory. host/lines/serial_equipment.h builds it on a
// pc::Machine.
//
// Machine file: `kestrel.machine` in the station's directory (or the file
// named by --machine). One line per port that exists; a port not listed is
// absent. Blank lines and lines starting with "#" are ignored.
//
//   # COM1 carries an emulated modem that takes calls on port 6401
//   com1 modem listen=0.0.0.0:6401 phonebook=phonebook.txt
//   # COM2 passes through to a real serial port with a real modem on it
//   com2 tty /dev/ttyUSB0
//   # COM3 exists, with nothing on its cable
//   com3 none
//
// What hangs on a port:
//   modem [listen=HOST:PORT] [phonebook=FILE]
//            the emulated Hayes modem on a TCP telephone line: it takes calls
//            on HOST:PORT (none: it takes no calls) and dials through the
//            phone book FILE (host/config/phone_book.h; default:
//            phonebook.txt in the station's directory, if there is one).
//            Relative files are resolved against the station's directory.
//            Port 0 takes any free port (`kestrel` tells which on standard
//            error).
//   tty DEVICE
//            the port passed through to the host's serial device DEVICE.
//   none     the UART with nothing on its cable.
//
// Options (they override the machine file, port by port; a program's command
// line gives them as MachineOptions, main/machine_options.h):
//   --machine FILE         the machine file to read instead of kestrel.machine
//                          (it must exist)
//   --com1 SPEC .. --com4 SPEC
//                          what hangs on that port, written as in the file
//                          with "," or blanks between the words
//                          ("modem,listen=:6401", "tty,/dev/ttyS0", "none"),
//                          or "absent" for no port at all
//   --listen HOST:PORT     the listen address of the emulated modem on the
//   --phonebook FILE       lowest port that carries one (as kestrel-modem's)
//
// With no machine file and no options: COM1 carries an emulated modem that
// dials through the default phone book and listens on no address.
#include <array>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/config/phone_book.h"
#include "pc/com_ports.h"

namespace host {

constexpr const char* kMachineFileName = "kestrel.machine";
constexpr const char* kDefaultPhoneBookName = "phonebook.txt";

struct PortAttachment {
  enum class Kind { Absent, Nothing, Modem, Tty };
  Kind kind = Kind::Absent;
  std::optional<HostPort> listen;      // Modem: where it takes calls
  std::filesystem::path phone_book;    // Modem: empty = none
  std::string device;                  // Tty: the host's device
  bool operator==(const PortAttachment&) const = default;
};

struct MachineConfig {
  std::array<PortAttachment, pc::ComPorts::kCount> ports;  // [0] is COM1
  bool operator==(const MachineConfig&) const = default;
};

// The options as given, not yet checked (nullopt: not given). Each member
// has its initializer, so that a caller may name only those it gives.
struct MachineOptions {
  std::optional<std::string> machine{};                                 // --machine
  std::array<std::optional<std::string>, pc::ComPorts::kCount> com{};  // --com1 .. --com4
  std::optional<std::string> listen{};                                  // --listen
  std::optional<std::string> phone_book{};                              // --phonebook
};

// The machine of a station: its machine file (if any) with the options
// applied. Every problem (a bad line or word) is appended to `problems` as a
// line of text; the result is then nothing.
std::optional<MachineConfig> read_machine_config(const MachineOptions& options,
                                                 const std::filesystem::path& station_directory,
                                                 std::vector<std::string>& problems);

// The machine file alone (`name` names it in problems). Ports it does not
// list are absent.
std::optional<MachineConfig> parse_machine_file(std::istream& in, const std::string& name,
                                                const std::filesystem::path& station_directory,
                                                std::vector<std::string>& problems);

// The files a station's machine is read from, which are the station's own
// (no file received from a caller may replace them): the machine file in use
// and the default one in the station's directory (a station started without
// --machine reads it), each modem's phone book, and the default phone book
// (read at the next start once it is there).
std::vector<std::filesystem::path> machine_files(const MachineOptions& options, const MachineConfig& config,
                                                 const std::filesystem::path& station_directory);

// The default: COM1 with an emulated modem, the default phone book if the
// station's directory has one, no listen address.
MachineConfig default_machine_config(const std::filesystem::path& station_directory);

}  // namespace host
