// The protocol on a simulated line between two stations: line efficiency of
// one file at 2400 baud with 20 ms one-way latency (file bytes over the time
// the line took at 240 bytes a second), in the data phase (the first block's
// SOH leaving to the end-of-file block's ACK arriving) and for the whole
// file from its announcement; and the virtual speed (virtual seconds per
// real second) of a call-back scenario with three files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "protocol/peers.h"
#include "protocol/two_stations.h"

namespace {

using pc::kSecond;
using protocol_test::Recorder;
using protocol_test::some_bytes;
using protocol_test::TwoStations;

constexpr double kLineBytesPerSecond = 240;  // 2400 baud, 10 bits a byte

// Notes when the sender's trace items happen, on the sender's machine.
class Timed final : public data::Observer {
 public:
  explicit Timed(pc::Machine& m) : machine_(m) {}
  void trace(char code, std::string_view message) override {
    if (code == 'O' && message.starts_with("FILE=")) {
      announcement_sent = machine_.now();
      announcement_size = message.size();
    }
    if (code == 'I' && message == std::string_view("\x06", 1)) {
      if (first_ack == 0) first_ack = machine_.now();
      last_ack = machine_.now();
    }
  }
  pc::Time announcement_sent = 0, first_ack = 0, last_ack = 0;
  std::size_t announcement_size = 0;

 private:
  pc::Machine& machine_;
};

// One file from A's ready state to B's; the efficiencies in percent.
void BM_LineEfficiency(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  double data_phase = 0, whole = 0;
  for (auto _ : state) {
    TwoStations w;
    w.exchange.set_faults({.latency = 20 * pc::kMillisecond - w.world().options().quantum});
    w.a.settings({.station_id = "ALPHA", .send_size = 2000});
    w.b.settings({.callback = "N", .recvdir = "", .station_id = "BETA"});
    w.a.destination({.id = 3, .name = "BETA", .phone = w.b.number()});
    w.a.write_file("file.bin", some_bytes(size));
    w.a.queue({.file = "file.bin"});
    Timed timed(w.a.machine());
    w.a.state.set_observer(timed);
    const pc::Time end = w.world().now() + static_cast<pc::Time>(static_cast<double>(size) / 200 + 60) * kSecond;
    for (protocol_test::Side* side : {&w.a, &w.b}) {
      pc::Machine& m = side->machine();
      m.schedule(end, [&m] { m.keyboard().push(pc::key::Esc); });
    }
    w.run([&] { w.a.protocol.WAIT(); }, [&] { w.b.protocol.WAIT(); }, end - w.world().now() + 120 * kSecond);
    if (w.b.read_file("file.bin") != some_bytes(size)) state.SkipWithError("the file did not arrive whole");
    // The first block's SOH leaves as the announcement's ACK arrives; the
    // announcement began leaving its length in byte times before it was out.
    const double data_seconds = static_cast<double>(timed.last_ack - timed.first_ack) / kSecond;
    const double whole_seconds = static_cast<double>(timed.last_ack - timed.announcement_sent) / kSecond +
                                 static_cast<double>(timed.announcement_size) / kLineBytesPerSecond;
    data_phase = 100.0 * static_cast<double>(size) / (data_seconds * kLineBytesPerSecond);
    whole = 100.0 * static_cast<double>(size) / (whole_seconds * kLineBytesPerSecond);
  }
  state.counters["data_phase_pct"] = data_phase;
  state.counters["whole_file_pct"] = whole;
}
BENCHMARK(BM_LineEfficiency)->Arg(100 * 1024)->Arg(20 * 1024)->Unit(benchmark::kMillisecond)->Iterations(1);

// A call-back scenario: three files from A to B, which calls A back.
void BM_CallBackThreeFilesVirtualSpeed(benchmark::State& state) {
  double speed = 0;
  for (auto _ : state) {
    TwoStations w;
    w.a.settings({.station_id = "ALPHA", .send_size = 2000});
    w.b.settings({.callback = "Y", .recvdir = "", .station_id = "BETA"});
    w.a.destination({.id = 3, .name = "BETA", .phone = w.b.number()});
    w.b.destination({.id = 7, .name = "ALPHA", .phone = w.a.number()});
    for (int i = 0; i < 3; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      w.a.write_file(name, some_bytes(4000));
      w.a.queue({.time = i + 1, .file = name});
    }
    const pc::Time virtual_time = 200 * kSecond;
    const pc::Time end = w.world().now() + virtual_time;
    for (protocol_test::Side* side : {&w.a, &w.b}) {
      pc::Machine& m = side->machine();
      m.schedule(end, [&m] { m.keyboard().push(pc::key::Esc); });
    }
    const auto start = std::chrono::steady_clock::now();
    const pc::Time from = w.world().now();
    w.run([&] { w.a.protocol.WAIT(); }, [&] { w.b.protocol.WAIT(); }, virtual_time + 120 * kSecond);
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < 3; ++i)
      if (w.b.read_file("f" + std::to_string(i) + ".bin") != some_bytes(4000)) state.SkipWithError("a file is missing");
    speed = static_cast<double>(w.world().now() - from) / kSecond / real;
  }
  state.counters["virtual_per_real"] = speed;
}
BENCHMARK(BM_CallBackThreeFilesVirtualSpeed)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
