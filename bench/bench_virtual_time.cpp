// How fast virtual time runs: virtual seconds simulated per real second.
#include <benchmark/benchmark.h>

#include <chrono>

#include "sim/world.h"
#include "support/pipe_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Works on totals over the whole run, not on an average of ratios: 10 iterations of 60 virtual
// seconds that took 0.5 real seconds give 600 / 0.5 = 1200.
void report(benchmark::State& state, pc::Time simulated, Clock::duration real) {
  const double real_s = std::chrono::duration<double>(real).count();
  state.counters["virtual_per_real"] = (static_cast<double>(simulated) / pc::kSecond) / real_s;
}

// One machine busy-waiting on the clock, as every pause of the station does.
void OneMachineWaitingOnTheClock(benchmark::State& state) {
  pc::Time simulated = 0;
  Clock::duration real{};
  for (auto _ : state) {
    // A new world for each iteration starts every run at the same date and time. It is built
    // before t0, so the counter leaves its construction out, while the benchmark's own time column
    // includes it.
    sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{12, 0, 0, 0});
    pc::Machine& m = world.add_machine();
    const auto t0 = Clock::now();
    world.run_program(m, [](pc::Machine& mc) {
      // The wait is 6000 ticks of a hundredth of a second, which are the 60 s credited to
      // simulated below.
      const std::int32_t start = mc.clock();
      while (mc.clock() - start < 60 * 100) {
      }
    });
    real += Clock::now() - t0;
    simulated += 60 * pc::kSecond;
  }
  report(state, simulated, real);
}
BENCHMARK(OneMachineWaitingOnTheClock)->Unit(benchmark::kMillisecond);

// Two machines sending each other bytes every quantum.
void TwoMachinesExchangingBytes(benchmark::State& state) {
  pc::Time simulated = 0;
  Clock::duration real{};
  for (auto _ : state) {
    sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{12, 0, 0, 0});
    pc::Machine& a = world.add_machine();
    pc::Machine& b = world.add_machine();
    test_support::PipeDevice pa(a), pb(b);
    test_support::PipeDevice::connect(world, pa, pb);
    auto chatter = [](pc::Machine& m) {
      const pc::Time end = m.poll() + 60 * pc::kSecond;
      // Local to each run of the lambda, so both machines count for themselves; the byte wraps
      // from 255 to 0.
      std::uint8_t n = 0;
      while (m.poll() < end) {
        m.outb(test_support::PipeDevice::kPort, n++);
        while (m.inb(test_support::PipeDevice::kPort + 1) != 0) m.inb(test_support::PipeDevice::kPort);
        m.wait_for(5 * pc::kMillisecond);
      }
    };
    world.start(a, chatter);
    world.start(b, chatter);
    const auto t0 = Clock::now();
    // The limit is twice the 60 s each machine chatters for. Both cover the same span of virtual
    // time, so 60 s is credited, not 120.
    world.run_until_done(120 * pc::kSecond);
    real += Clock::now() - t0;
    simulated += 60 * pc::kSecond;
  }
  report(state, simulated, real);
}
BENCHMARK(TwoMachinesExchangingBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
