// The CPU an idle station costs on the real host: a machine on the wall
// clockwork whose program busy-waits on poll points while nothing happens,
// as the station's menus and pauses do (the clock and the keyboard) and as
// its ready state does (the tick count read with interrupts off, as a wait
// for a byte reads it). Target: under 2% of one core. A last case shows that
// a machine that keeps writing to its ports is never put to sleep.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "host/wall_clockwork.h"
#include "pc/machine.h"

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

}  // namespace

BENCHMARK_MAIN();
