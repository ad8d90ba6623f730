// The CPU and memory a real idle station costs: the kestrel program, headless,
// in its ready state on the emulated modem with a TCP listener, nobody
// calling. Its directory (settings with auto-answer, no call-back, an empty
// queue) is written by kestrel-sim. Target: under 1 % of one core.
//
// The run lasts 60 seconds after start-up; BENCH_IDLE_SECONDS sets another
// length (600 for the ten minutes the target is stated for).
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

pid_t start_station(const fs::path& directory) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::setsid();
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::execl(KESTREL_BINARY, KESTREL_BINARY, "--headless", "--ready", "--listen", "127.0.0.1:0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void IdleReadyStation(benchmark::State& state) {
  const char* env = std::getenv("BENCH_IDLE_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  const fs::path work = fs::temp_directory_path() / ("kestrel-bench-idle-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  {
    std::ofstream(work / "idle.toml") << kScenario;
  }
  const std::string sim = std::string(KESTREL_SIM) + " " + (work / "idle.toml").string() + " --workdir " +
                          work.string() + " --report " + (work / "report.json").string();
  if (std::system(sim.c_str()) != 0) {
    state.SkipWithError("kestrel-sim could not write the station's directory");
    return;
  }
  fs::create_directories(work / "idle" / "IN");
  Usage start{}, end{};
  for (auto _ : state) {
    const pid_t pid = start_station(work / "idle");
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
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  fs::remove_all(work);
}
BENCHMARK(IdleReadyStation)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
