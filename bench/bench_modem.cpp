// The emulated modem's line: data at 38400 baud both ways through the
// simulated exchange (counter `lost`: bytes that did not arrive, or arrived
// overrun or wrong), the latency the TCP line adds on loopback, and what a
// far end flooding a call costs (resident memory while it tries to send 50 MB).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "host/lines/tcp_line.h"
#include "modem/modem.h"
#include "support/fake_serial_port.h"
#include "support/uart_station.h"

namespace {

using pc::kSecond;
using test_support::UartStation;

std::string payload(std::size_t n, int salt) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(salt)) & 0xFF);
  return s;
}

// Two stations at 38400 baud on both UARTs connect, then each sends the same
// amount while it receives the other's; the UARTs are read as bytes come, as
// the receive interrupt would.
void BM_Exchange38400BothWays(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::int64_t lost = 0, overruns = 0;
  double virtual_seconds = 0, transfer_seconds = 0;
  for (auto _ : state) {
    sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
    sim::Exchange exchange(world);
    UartStation a(world, exchange, "1");
    UartStation b(world, exchange, "2");
    const std::string to_b = payload(bytes, 1), to_a = payload(bytes, 2);
    pc::Time start = 0, end = 0;
    auto transfer = [bytes](UartStation& s, const std::string& out) {
      s.received.clear();
      s.send(out);
      const pc::Time limit = s.machine.now() + 10 * kSecond;
      while (s.received.size() < bytes && s.machine.now() < limit) s.poll();
    };
    world.start(b.machine, [&](pc::Machine&) {
      b.open(3);
      b.send("ATE0 S0=1\r");
      b.wait_for("CONNECT 38400\r\n", 60 * kSecond);
      b.pause(kSecond);
      transfer(b, to_a);
    });
    world.start(a.machine, [&](pc::Machine& m) {
      a.open(3);
      a.send("ATE0\r");
      a.pause(kSecond);
      a.send("ATDT2\r");
      a.wait_for("CONNECT 38400\r\n", 60 * kSecond);
      a.pause(kSecond);
      start = m.now();
      transfer(a, to_b);
      end = m.now();
    });
    const pc::Time began = world.now();
    world.run_until_done(600 * kSecond);
    virtual_seconds = static_cast<double>(world.now() - began) / 1e9;
    transfer_seconds = static_cast<double>(end - start) / 1e9;
    auto count_lost = [](const std::string& got, const std::string& want) {
      std::int64_t n = static_cast<std::int64_t>(want.size()) - static_cast<std::int64_t>(got.size());
      for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) n += got[i] != want[i];
      return n;
    };
    lost = count_lost(a.received, to_a) + count_lost(b.received, to_b);
    overruns = a.overruns + b.overruns;
  }
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["overruns"] = static_cast<double>(overruns);
  state.counters["bytes_each_way"] = static_cast<double>(bytes);
  state.counters["transfer_virtual_s"] = transfer_seconds;
  state.counters["line_efficiency"] = static_cast<double>(bytes) * 10 / 38400 / transfer_seconds;
  state.counters["virtual_s"] = virtual_seconds;
}
BENCHMARK(BM_Exchange38400BothWays)->Arg(38400)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

pc::Time wall() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits on the lines' descriptors as the wall clockwork does while idle, then
// pumps them, until `line` has an event.
std::optional<modem::LineEvent> next_event(host::TcpLine& line, host::TcpLine& other) {
  for (;;) {
    std::vector<pollfd> fds;
    for (auto* l : {&line, &other})
      for (int fd : l->fds()) fds.push_back({fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 1);
    const pc::Time now = wall();
    other.pump(now);
    line.pump(now);
    if (auto ev = line.take(now)) return ev;
  }
}

// One byte there and back over a call on loopback; the time reported is the
// round trip, and `one_way_us` half of it. The call runs at the fastest
// speed a line takes, so that the line's pacing (a byte is due a character
// time after the one before: 260 us at 38400) does not count.
void BM_TcpLineLatency(benchmark::State& state) {
  constexpr std::uint32_t kFastest = 10000000;
  host::TcpLine b({host::HostPort{"127.0.0.1", 0}, {}, {}});
  host::TcpLine a({std::nullopt, {}, {}});
  a.dial(wall(), "127.0.0.1:" + std::to_string(b.listening_port()), kFastest);
  while (next_event(b, a)->kind != modem::LineEvent::Kind::Incoming) {
  }
  b.answer(wall(), kFastest);
  b.take(pc::kNever);
  while (next_event(a, b)->kind != modem::LineEvent::Kind::Connected) {
  }
  std::uint8_t byte = 0;
  const pc::Time began = wall();
  for (auto _ : state) {
    a.send(wall(), ++byte);
    const auto there = next_event(b, a);
    b.send(wall(), there->byte);
    const auto back = next_event(a, b);
    if (back->byte != byte) state.SkipWithError("wrong byte");
  }
  state.counters["one_way_us"] =
      static_cast<double>(wall() - began) / 1e3 / 2 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_TcpLineLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Resident memory of this process, in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// A far end that calls a modem on a TCP line at 38400 and then tries to send
// it 50 MB as fast as the kernel takes them, for 10 s; the modem's terminal
// is a UART (a byte each time the host comes round, every millisecond or
// so). Counters: what the far end got into the connection (`sent_MB`), the
// most the line and the modem held (`line_pending`, `modem_backlog`), and
// how much this process grew (`rss_growth_MB`).
void BM_TcpLineFlood(benchmark::State& state) {
  for (auto _ : state) {
    host::TcpLine line({host::HostPort{"127.0.0.1", 0}, {}, {}});
    test_support::FakeSerialPort port(wall, 3);
    modem::Modem modem(wall, line);
    modem.attach(&port);
    modem.set_control({.dtr = true, .rts = true});
    for (char c : std::string("ATE0 S0=1\r")) modem.transmit(static_cast<std::uint8_t>(c));
    const int far = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(line.listening_port());
    ::connect(far, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const std::string call = "KESTREL CALL 38400\n";
    ::send(far, call.data(), call.size(), 0);
    auto round = [&] {
      std::vector<pollfd> fds;
      for (int fd : line.fds()) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 1);
      line.pump(wall());
      modem.advance(wall());
    };
    while (modem.state() != modem::Modem::State::Online) round();
    const double rss_before = resident_bytes();
    const std::string chunk(64 * 1024, 'x');
    constexpr std::size_t kFlood = 50 << 20;
    std::size_t sent = 0, most_pending = 0, most_backlog = 0;
    for (const pc::Time end = wall() + 10 * kSecond; wall() < end && sent < kFlood;) {
      const ssize_t n = ::send(far, chunk.data(), std::min(chunk.size(), kFlood - sent), MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      round();
      most_pending = std::max(most_pending, line.pending());
      most_backlog = std::max(most_backlog, modem.terminal_backlog());
    }
    state.counters["sent_MB"] = static_cast<double>(sent) / 1e6;
    state.counters["line_pending"] = static_cast<double>(most_pending);
    state.counters["modem_backlog"] = static_cast<double>(most_backlog);
    state.counters["rss_growth_MB"] = (resident_bytes() - rss_before) / 1e6;
    ::close(far);
  }
}
BENCHMARK(BM_TcpLineFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
