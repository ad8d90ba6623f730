// The CPU an idle station costs on the real host: a machine on the wall
// clockwork whose program busy-waits on poll points while nothing happens,
// as the station's menus and pauses do (the clock and the keyboard) and as
// its ready state does (the tick count read with interrupts off, as a wait
// for a byte reads it). Target: under 2% of one core. A further case shows
// that a machine that keeps writing to its ports is never put to sleep.
//
// CommLine: what a call costs at the line's full speed, COMM on a UART at
// 38400 baud 8N1 with a device on its cable: receiving 20 KB the device
// sends back to back, or sending 20 KB, in blocks of 1024 bytes. Reports
// the CPU in % of one core and the bytes a second as a share of the line's
// rate. Target: at most 10 % of a core with the line kept as busy.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include "comm/comm.h"
#include "host/wall_clockwork.h"
#include "pc/com_ports.h"
#include "pc/machine.h"
#include "support/scripted_serial.h"

namespace {

double thread_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// A pump like the terminal's: a descriptor to sleep on, nothing arriving.
class QuietPump final : public host::Pump {
 public:
  QuietPump() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~QuietPump() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::vector<int> fds() const override { return {fds_[0]}; }
  bool pump(pc::Time) override { return false; }

 private:
  int fds_[2];
};

void menu_wait(pc::Machine& m) {
  m.clock();
  m.peek_key();
}

void byte_wait(pc::Machine& m) {
  m.disable();
  m.ticks();
  m.enable();
}

// Arg: seconds of machine time to busy-wait, one `wait` a round.
void IdleMachineBusyWaiting(benchmark::State& state, void (*wait)(pc::Machine&)) {
  const pc::Time duration = state.range(0) * pc::kSecond;
  double cpu = 0, wall = 0;
  std::uint64_t sleeps = 0;
  for (auto _ : state) {
    host::WallClockwork clock;
    QuietPump pump;
    clock.add_pump(&pump);
    pc::Machine m;
    m.set_clockwork(&clock);
    const double cpu0 = thread_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const pc::Time end = m.poll() + duration;
    while (m.poll() < end) wait(m);
    cpu += thread_cpu_seconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    sleeps += clock.sleeps();
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["sleeps_per_second"] = static_cast<double>(sleeps) / wall;
}
BENCHMARK_CAPTURE(IdleMachineBusyWaiting, menu, &menu_wait)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(IdleMachineBusyWaiting, byte_wait, &byte_wait)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Writing to a port every poll point: activity, so never a sleep.
void BusyMachineWritingPorts(benchmark::State& state) {
  const pc::Time duration = state.range(0) * pc::kSecond;
  std::uint64_t sleeps = 0, writes = 0;
  for (auto _ : state) {
    host::WallClockwork clock;
    pc::Machine m;
    m.set_clockwork(&clock);
    const pc::Time end = m.poll() + duration;
    while (m.poll() < end) {
      m.outb(0x300, 0);
      ++writes;
    }
    sleeps += clock.sleeps();
  }
  state.counters["sleeps"] = static_cast<double>(sleeps);
  state.counters["writes_per_second"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kIsRate);
}
BENCHMARK(BusyMachineWritingPorts)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

enum class Direction { Receive, Send };

void CommLine(benchmark::State& state, Direction direction) {
  constexpr std::size_t kSize = 20480, kBlock = 1024;
  constexpr std::uint32_t kBaud = 38400;
  const std::string data(kSize, 'x');
  double cpu = 0, wall = 0;
  std::uint64_t sleeps = 0;
  std::size_t carried = 0;
  for (auto _ : state) {
    host::WallClockwork clock;
    pc::Machine m;
    m.set_clockwork(&clock);
    test_support::ScriptedSerial device{m};
    pc::ComPorts ports{m, {{{true, &device}, {false}, {false}, {false}}}};
    comm::Comm comm{m};
    std::array<char, 9000> ring{};
    comm.SETCOMTIME(0, 1);
    comm.SETCOM(static_cast<std::int16_t>(kBaud), 0, 1, 8, 2, 0);
    comm.ARMCOM(0, ring);
    comm.USECOM(0);
    std::array<char, kBlock> block{};
    const double cpu0 = thread_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    if (direction == Direction::Receive) {
      device.deliver(m.poll() + pc::kMillisecond, test_support::ScriptedSerial::byte_time(kBaud), data);
      for (std::size_t done = 0; done < kSize; done += kBlock) comm.RECVBLOCK(block, kBlock);
      carried += kSize;
    } else {
      for (std::size_t done = 0; done < kSize; done += kBlock)
        comm.SENDBLOCK(std::string_view(data).substr(done, kBlock), kBlock);
      while (device.sent.size() < kSize) m.poll();
      carried += device.sent.size();
    }
    cpu += thread_cpu_seconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    sleeps += clock.sleeps();
    if (comm.BUFFERSTATUS(0) & 5) state.SkipWithError("a byte was lost or awaited past the time-out");
    comm.DISARMCOM(0);
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["sleeps_per_second"] = static_cast<double>(sleeps) / wall;
  state.counters["line_percent"] = 100.0 * static_cast<double>(carried) / wall / (kBaud / 10.0);
}
BENCHMARK_CAPTURE(CommLine, receive, Direction::Receive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(CommLine, send, Direction::Send)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
