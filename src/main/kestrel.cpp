// kestrel: the station in the terminal, in the current directory.
//
//   kestrel [--machine FILE] [--com1 SPEC .. --com4 SPEC] [--listen HOST:PORT] [--phonebook FILE] [--help]
//
// The options and the machine file (host/machine_file.h) describe the
// machine's serial ports and nothing else; with none, COM1 carries an
// emulated modem. The station's directory holds its data files; a lock on
// KESTREL.LCK there, taken before anything else is opened and held until the
// process ends, keeps a second copy from sharing them. The terminal is given
// back however the program ends; SIGTERM, SIGHUP and SIGQUIT end it as Quit
// would, exit procedure included.
//
// Exit status: 0 when the program ended as asked (Quit, Ctrl-Esc, Esc in the
// Ctrl-Break box, a termination signal); 1 when it could not go on (Esc in a
// stop box that reported a failure, such as a data file it cannot open) or
// could not start (no terminal, the station's lock taken); 2 for bad options
// or a bad machine file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/station.h"
#include "host/machine_file.h"
#include "host/serial_equipment.h"
#include "host/terminal_host.h"
#include "pc/machine.h"

namespace {

constexpr const char* kLockName = "KESTREL.LCK";
constexpr const char* kUsage =
    "usage: kestrel [--machine FILE] [--com1 SPEC .. --com4 SPEC] [--listen HOST:PORT] [--phonebook FILE]\n"
    "  Runs the station in the current directory (--help tells more).\n";

// An exclusive lock on the station directory's lock file for the life of the
// process (the descriptor is never closed: the lock goes with the process).
// Returns an empty string when taken, else why not.
std::string lock_station(const std::filesystem::path& directory) {
  const std::filesystem::path file = directory / kLockName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot open " + file.string() + ": " + std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return "a station is already running in " + directory.string();
    return "cannot lock " + file.string() + ": " + std::strerror(e);
  }
  return {};
}

// The serial equipment's pumps on the host's clockwork for as long as both live.
class AttachedPumps {
 public:
  AttachedPumps(host::TerminalHost& host, const host::SerialEquipment& equipment)
      : host_(host), pumps_(equipment.pumps()) {
    for (host::Pump* p : pumps_) host_.add_pump(p);
  }
  ~AttachedPumps() {
    for (host::Pump* p : pumps_) host_.remove_pump(p);
  }
  AttachedPumps(const AttachedPumps&) = delete;
  AttachedPumps& operator=(const AttachedPumps&) = delete;

 private:
  host::TerminalHost& host_;
  std::vector<host::Pump*> pumps_;
};

void report(const std::vector<std::string>& problems) {
  for (const std::string& p : problems) std::fprintf(stderr, "kestrel: %s\n", p.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the station in the current directory. The options and the machine file\n"
               "(kestrel.machine) describe the machine's serial ports; with none, COM1 carries an\n"
               "emulated modem.",
               "kestrel"};
  host::MachineOptions options;
  host::add_machine_options(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::fprintf(stderr, "kestrel: %s\n", e.what());
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path directory = std::filesystem::current_path(ec);
  if (ec) {
    std::fprintf(stderr, "kestrel: no current directory: %s\n", ec.message().c_str());
    return 1;
  }
  if (const std::string refused = lock_station(directory); !refused.empty()) {
    std::fprintf(stderr, "kestrel: %s\n", refused.c_str());
    return 1;
  }
  std::vector<std::string> problems;
  const auto config = host::read_machine_config(options, directory, problems);
  if (!config) {
    report(problems);
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    pc::Machine machine(directory);
    host::TerminalHost host(machine);
    // Bad phone book lines are skipped; they are told before the terminal
    // is taken.
    host::SerialEquipment equipment(machine, *config, problems);
    report(problems);
    AttachedPumps pumps(host, equipment);
    auto outcome = runtime::ProgramOutcome::Ended;
    const int status = host.run([&outcome](pc::Machine& m) {
      app::Station station(m.peripherals(), m);
      outcome = station.run();
    });
    return outcome == runtime::ProgramOutcome::CouldNotGoOn ? 1 : status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel: %s\n", e.what());
    return 1;
  }
}
