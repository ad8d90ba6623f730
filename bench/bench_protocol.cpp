// The protocol on a simulated line between two stations: line efficiency of
// one file at 2400 baud with 20 ms one-way latency (file bytes over the time
// the line took at 240 bytes a second), in the data phase (the first block's
// SOH leaving to the end-of-file block's ACK arriving) and for the whole
// file from its announcement; and the virtual speed (virtual seconds per
// real second) of a call-back scenario with three files. Then what noise does
// to files: the sweep of six files of 250 bytes over 40 seeds of a line that
// damages or doubles one byte in 500, and a virtual day of a network of ten
// stations with files for each other on noisy lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protocol/noisy_line.h"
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
    w.exchange.set_faults({.latency = 20 * pc::kMillisecond});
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

// The noise sweep: six files of 250 bytes from A's ready state to B's, 40
// seeds. lost: entries "S" whose file is not at B whole under its name;
// misnamed: files at B under a name not theirs (or damaged); delivered: files
// at B whole under their name (of 240); delivered_twice: received whole more
// than once (the sender missed the end's ACK); refused: entries "E"; calls_failed:
// A's failed calls to B, all seeds.
void BM_NoiseSweep(benchmark::State& state) {
  const auto noise = static_cast<protocol_test::Noise>(state.range(0));
  protocol_test::NoisyOutcome all;
  for (auto _ : state) {
    all = {};
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const protocol_test::NoisyOutcome o = protocol_test::run_noisy_line({.noise = noise, .seed = seed});
      all.queued += o.queued;
      all.sent += o.sent;
      all.refused += o.refused;
      all.delivered += o.delivered;
      all.lost += o.lost;
      all.misnamed += o.misnamed;
      all.twice += o.twice;
      all.failed_calls += o.failed_calls;
      all.faults += o.faults;
    }
  }
  state.SetLabel(protocol_test::noise_name(noise));
  state.counters["queued"] = all.queued;
  state.counters["sent_S"] = all.sent;
  state.counters["delivered"] = all.delivered;
  state.counters["lost"] = all.lost;
  state.counters["misnamed"] = all.misnamed;
  state.counters["delivered_twice"] = all.twice;
  state.counters["refused_E"] = all.refused;
  state.counters["calls_failed"] = all.failed_calls;
  state.counters["bytes_faulted"] = static_cast<double>(all.faults);
}
BENCHMARK(BM_NoiseSweep)
    ->Arg(static_cast<int>(protocol_test::Noise::kCorrupt))
    ->Arg(static_cast<int>(protocol_test::Noise::kDuplicate))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// A network soak: ten stations on one exchange, each with three files (250,
// 2000 and 8000 bytes) for each of the next three stations, due at random
// times, on lines that damage one byte in 3000 and double and drop one in
// 10000 each, in blocks of 512 bytes, for a virtual day. The stations
// enter their ready state `stagger` seconds apart (the argument; 0: all at
// once, as after a power cut). Reports files
// queued, delivered (whole at the receiver under their name), lost (entry "S"
// but not so delivered), misnamed (a file at a receiver under a name not
// its own, or damaged), delivered twice (received whole more than once),
// refused (entries "E"), still to send ("O"), and calls failed (the senders'
// error counts), and the virtual speed. The second argument is the run's
// length in hours (a virtual day: 24); the files fall due in its first five
// sixths.
void BM_NetworkSoak(benchmark::State& state) {
  const int stagger = static_cast<int>(state.range(0));
  constexpr int kStations = 10, kPeers = 3;
  const double run_seconds = 3600.0 * static_cast<double>(state.range(1));
  const std::size_t sizes[] = {250, 2000, 8000};
  std::map<std::string, double> figures;
  for (auto _ : state) {
    const auto root = std::filesystem::temp_directory_path() / ("kestrel-soak-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto world = std::make_unique<sim::World>(protocol_test::kToday, protocol_test::kNow);
    sim::Exchange exchange(*world);
    exchange.set_faults({.drop = 0.0001, .corrupt = 0.0003, .duplicate = 0.0001, .seed = 7});
    std::vector<std::unique_ptr<protocol_test::Side>> sides;
    for (int i = 0; i < kStations; ++i) {
      const auto dir = root / ("S" + std::to_string(i));
      std::filesystem::create_directories(dir / "IN");
      sides.push_back(std::make_unique<protocol_test::Side>(*world, exchange, dir, "55510" + std::to_string(10 + i)));
    }
    struct Sent {
      int from, to;
      std::string name, contents;
      runtime::RecordPointer entry;
    };
    std::vector<Sent> queued;
    std::mt19937 random(11);
    for (int i = 0; i < kStations; ++i) {
      protocol_test::Side& side = *sides[static_cast<std::size_t>(i)];
      side.settings({.callback = "N", .recvdir = "IN/", .station_id = "S" + std::to_string(i), .send_size = 512});
      for (int j = 0; j < kStations; ++j)
        if (j != i)
          side.destination({.id = static_cast<std::int16_t>(j + 1), .name = "S" + std::to_string(j),
                            .phone = sides[static_cast<std::size_t>(j)]->number(), .retry = 255});
      for (int p = 1; p <= kPeers; ++p) {
        const int to = (i + p) % kStations;
        for (std::size_t k = 0; k < std::size(sizes); ++k) {
          Sent f{i, to, "F" + std::to_string(i) + "T" + std::to_string(to) + "N" + std::to_string(k) + ".BIN",
                 protocol_test::some_bytes(sizes[k], static_cast<unsigned>(1000 + i * 100 + to * 10 + static_cast<int>(k))),
                 {}};
          side.write_file("out/" + f.name, f.contents);
          // Due at a random time of the first five sixths of the run (from 10:00).
          const auto span = static_cast<std::uint32_t>(run_seconds * 100 * 5 / 6);
          const std::int32_t due = 10 * 360000 + 1 + static_cast<std::int32_t>(random() % span);
          const std::int32_t day = pc::day_number(protocol_test::kToday) + due / runtime::kHundredthsPerDay;
          f.entry = side.queue({.date = day, .time = due % runtime::kHundredthsPerDay, .dest = static_cast<std::uint8_t>(to + 1),
                                .file = "out/" + f.name});
          queued.push_back(std::move(f));
        }
      }
    }
    const pc::Time start = world->now();
    const pc::Time end = start + static_cast<pc::Time>(run_seconds * pc::kSecond);
    for (int i = 0; i < kStations; ++i) {
      protocol_test::Side& side = *sides[static_cast<std::size_t>(i)];
      pc::Machine& m = side.machine();
      for (int k = 0; k < 6; ++k) m.schedule(end + k * 20 * pc::kSecond, [&m] { m.keyboard().push(pc::key::Esc); });
      world->start(m, [&side, i, stagger](pc::Machine&) {
        side.control.WAITER(static_cast<double>(i * stagger));
        side.protocol.WAIT();
      });
    }
    const auto real_start = std::chrono::steady_clock::now();
    const bool ended = world->run_until_done(static_cast<pc::Time>((run_seconds + 600) * pc::kSecond));
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();

    int delivered = 0, lost = 0, misnamed = 0, twice = 0, refused = 0, waiting = 0, failed = 0;
    std::map<std::pair<int, std::string>, const Sent*> expected;
    for (const Sent& f : queued) expected[{f.to, f.name}] = &f;
    for (int i = 0; i < kStations; ++i) {
      protocol_test::Side& side = *sides[static_cast<std::size_t>(i)];
      for (const auto& e : std::filesystem::directory_iterator(side.dir() / "IN")) {
        const std::string name = e.path().filename().string();
        if (name == protocol::kPartialName) continue;
        const auto it = expected.find({i, name});
        if (it == expected.end() || side.read_file("IN/" + name) != it->second->contents) ++misnamed;
      }
      std::map<std::string, int> times;
      for (const std::string& path : side.seen.received) ++times[path];
      for (const auto& [path, n] : times) twice += n > 1 ? 1 : 0;
      for (int j = 0; j < kStations; ++j)
        if (j != i) failed += side.stored_destination(static_cast<std::int16_t>(j + 1)).ERR_CNT;
    }
    for (const Sent& f : queued) {
      protocol_test::Side& from = *sides[static_cast<std::size_t>(f.from)];
      protocol_test::Side& to = *sides[static_cast<std::size_t>(f.to)];
      const bool whole = to.has_file("IN/" + f.name) && to.read_file("IN/" + f.name) == f.contents;
      delivered += whole ? 1 : 0;
      const auto status = from.stored_entry(f.entry).STATUS;
      if (status == "S" && !whole) ++lost;
      if (status == "E") ++refused;
      if (status == "O") ++waiting;
    }
    figures = {{"queued", static_cast<double>(queued.size())},
               {"delivered", delivered},
               {"lost", lost},
               {"misnamed", misnamed},
               {"delivered_twice", twice},
               {"refused_E", refused},
               {"still_O", waiting},
               {"calls_failed", failed},
               {"calls", static_cast<double>(exchange.counters().calls)},
               {"virtual_per_real", run_seconds / real}};
    if (!ended) state.SkipWithError("a station did not leave its ready state");
    // Programs parked mid-procedure refer to the stations: leave them be.
    if (!ended) static_cast<void>(world.release());
    sides.clear();
    std::filesystem::remove_all(root);
  }
  for (const auto& [name, value] : figures) state.counters[name] = value;
}
BENCHMARK(BM_NetworkSoak)
    ->ArgNames({"stagger_s", "hours"})
    ->Args({0, 24})
    ->Args({45, 24})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
