// kestrel: the station in the terminal, in the current directory.
//
// The station's directory holds its data files; a lock on KESTREL.LCK there,
// taken before anything else is opened and held until the process ends,
// keeps a second copy from sharing them. The terminal is given back however
// the program ends; SIGTERM and SIGHUP end it as Quit would, exit procedure
// included.
//
// The machine has no serial devices yet: COMM finds no UART on any port.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "app/station.h"
#include "host/terminal_host.h"
#include "pc/machine.h"

namespace {

constexpr const char* kLockName = "KESTREL.LCK";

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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\n  Runs the station in the current directory.\n", argv[0]);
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
  try {
    pc::Machine machine(directory);
    host::TerminalHost host(machine);
    return host.run([](pc::Machine& m) {
      app::Station station(m);
      station.run();
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel: %s\n", e.what());
    return 1;
  }
}
