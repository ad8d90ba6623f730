// The CPU and memory a real station costs, the kestrel program run headless
// in its ready state on the emulated modem, its directory written by
// kestrel-sim.
//
// IdleReadyStation: one station with a TCP listener, nobody calling
// (settings with auto-answer, no call-back, an empty queue). Target: under
// 1 % of one core. The run lasts 60 seconds after start-up;
// BENCH_IDLE_SECONDS sets another length (600 for the ten minutes the
// target is stated for).
//
// CallTransfer/BAUD: two stations on emulated modems whose line is TCP on
// the loopback interface; NORTH calls SOUTH and sends it a 20 KB file at
// BAUD. Measured from the first block written in SOUTH's receive directory
// to the last: each station's CPU in % of one core, and the file's bytes a
// second, also as a share of the line's 10-bit characters. Targets: at most
// 3 % of a core at 2400 baud, the line as busy as before. A station's rate
// is a field of four digits, so 9600 is the fastest it can be set to; COMM
// at 38400 is measured by bench_host_idle (CommLine): at most 10 %.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/held_port.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScenario = R"(start = 2026-01-01T00:00:00
duration = 1

[station.idle]
phone = "5551000"

[station.idle.settings]
PORT = "1"
BAUD = "2400"
DIALPREFIX = "DT"
CALLBACK = "N"
INITSTRING = "AT&F E0 S0=1"
RECVDIR = "IN/"
STATION_ID = "IDLE"
SEND_SIZE = 1024
)";

struct Usage {
  double cpu_seconds = 0;
  long rss_kb = 0;
};

// utime + stime and VmRSS of a running process, from /proc.
Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command's name in parentheses, which may hold blanks.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  u.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) u.rss_kb = std::stol(line.substr(6));
  return u;
}

// kestrel --headless --ready in `directory`, with `extra` (an option or nullptr).
pid_t start_station(const fs::path& directory, const char* extra = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::setsid();
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::execl(KESTREL_BINARY, KESTREL_BINARY, "--headless", "--ready", extra, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void stop_station(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// A fresh work directory, with the stations of `scenario` written by
// kestrel-sim. False when kestrel-sim failed.
bool write_stations(const fs::path& work, const std::string& scenario) {
  fs::remove_all(work);
  fs::create_directories(work);
  {
    std::ofstream(work / "stations.toml") << scenario;
  }
  const std::string sim = std::string(KESTREL_SIM) + " " + (work / "stations.toml").string() + " --workdir " +
                          work.string() + " --report " + (work / "report.json").string();
  return std::system(sim.c_str()) == 0;
}

void IdleReadyStation(benchmark::State& state) {
  const char* env = std::getenv("BENCH_IDLE_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  const fs::path work = fs::temp_directory_path() / ("kestrel-bench-idle-" + std::to_string(::getpid()));
  if (!write_stations(work, kScenario)) {
    state.SkipWithError("kestrel-sim could not write the station's directory");
    return;
  }
  fs::create_directories(work / "idle" / "IN");
  Usage start{}, end{};
  for (auto _ : state) {
    const pid_t pid = start_station(work / "idle", "--listen=127.0.0.1:0");
    // Start-up (the modem's initialisation, "+++" with its guard times) is
    // work, not idling: the measurement begins once the station waits.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    start = usage_of(pid);
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    end = usage_of(pid);
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      state.SkipWithError("the station ended before the measurement did");
      break;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * (end.cpu_seconds - start.cpu_seconds) / wall;
    state.counters["rss_kb"] = static_cast<double>(end.rss_kb);
    stop_station(pid);
  }
  fs::remove_all(work);
}
BENCHMARK(IdleReadyStation)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// NORTH with the file queued for SOUTH, due at once; SOUTH answers and takes
// it (no call-back). BAUD stands for the rate.
constexpr const char* kTransferScenario = R"(start = 2026-01-01T00:00:00
duration = 1

[station.north]
phone = "5551000"
files = { "DATA.BIN" = { size = 20480, seed = 1 } }

[station.north.settings]
PORT = "1"
BAUD = "BAUD"
DIALPREFIX = "DT"
CALLBACK = "N"
INITSTRING = "AT&F E0 S0=1"
RECVDIR = "IN/"
STATION_ID = "NORTH"
SEND_SIZE = 1024

[[station.north.dest]]
DESTINATION = "SOUTH"
ID = 2
PHONE = "5552000"
BAUD = "BAUD"
RETRY = 3

[[station.north.list]]
DEST = 2
STATUS = "O"
FILE_NAME = "DATA.BIN"

[station.south]
phone = "5552000"

[station.south.settings]
PORT = "1"
BAUD = "BAUD"
DIALPREFIX = "DT"
CALLBACK = "N"
INITSTRING = "AT&F E0 S0=1"
RECVDIR = "IN/"
STATION_ID = "SOUTH"
SEND_SIZE = 1024

[[station.south.dest]]
DESTINATION = "NORTH"
ID = 1
PHONE = "5551000"
BAUD = "BAUD"
RETRY = 3
)";
constexpr std::uintmax_t kTransferSize = 20480;  // DATA.BIN's size above

std::string transfer_scenario(int baud) {
  std::string s = kTransferScenario;
  for (std::size_t at; (at = s.find("\"BAUD\"")) != std::string::npos;)
    s.replace(at, 6, "\"" + std::to_string(baud) + "\"");
  return s;
}

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t n = fs::file_size(file, error);
  return error ? 0 : n;
}

void CallTransfer(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  const fs::path work = fs::temp_directory_path() / ("kestrel-bench-call-" + std::to_string(::getpid()));
  if (!write_stations(work, transfer_scenario(baud))) {
    state.SkipWithError("kestrel-sim could not write the stations' directories");
    return;
  }
  // Each phone book names the other's port before either starts: held here.
  const test_support::HeldPort north_held, south_held;
  const int north_port = north_held.port(), south_port = south_held.port();
  const auto machine = [&](const char* name, int port, const char* other_number, int other_port) {
    fs::create_directories(work / name / "IN");
    std::ofstream(work / name / "kestrel.machine")
        << "com1 modem listen=127.0.0.1:" << port << " phonebook=phonebook.txt\n";
    std::ofstream(work / name / "phonebook.txt") << other_number << " = 127.0.0.1:" << other_port << "\n";
  };
  machine("north", north_port, "5552000", south_port);
  machine("south", south_port, "5551000", north_port);
  const fs::path received = work / "south" / "IN" / "DATA.BIN";
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const pid_t south = start_station(work / "south");
    const pid_t north = start_station(work / "north");
    // The first block written starts the measurement, the whole file ends it.
    const auto give_up = Clock::now() + std::chrono::seconds(300);
    std::uintmax_t first_size = 0;
    Clock::time_point t0, t1;
    Usage north0, south0, north1, south1;
    while (Clock::now() < give_up) {
      const std::uintmax_t n = size_or_zero(received);
      if (first_size == 0 && n > 0) {
        t0 = Clock::now();
        north0 = usage_of(north);
        south0 = usage_of(south);
        first_size = n;
      }
      if (n >= kTransferSize) {
        t1 = Clock::now();
        north1 = usage_of(north);
        south1 = usage_of(south);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop_station(north);
    stop_station(south);
    if (t1 == Clock::time_point{} || first_size >= kTransferSize) {
      state.SkipWithError("the file did not arrive in blocks within 300 s");
      break;
    }
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(wall);
    const double bytes_per_second = static_cast<double>(kTransferSize - first_size) / wall;
    state.counters["north_cpu_percent"] = 100.0 * (north1.cpu_seconds - north0.cpu_seconds) / wall;
    state.counters["south_cpu_percent"] = 100.0 * (south1.cpu_seconds - south0.cpu_seconds) / wall;
    state.counters["bytes_per_second"] = bytes_per_second;
    state.counters["line_percent"] = 100.0 * bytes_per_second / (baud / 10.0);
  }
  fs::remove_all(work);
}
BENCHMARK(CallTransfer)->Arg(2400)->Arg(9600)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
