#pragma once
// Files from A's ready state to B's over a noisy line, and what became of
// them: the noise sweep of the tests and of bench/bench_protocol.cpp.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "protocol/names.h"
#include "protocol/two_stations.h"

namespace protocol_test {

enum class Noise : std::uint8_t { kCorrupt, kDuplicate, kDrop };

inline const char* noise_name(Noise n) {
  return n == Noise::kCorrupt ? "Corrupt" : n == Noise::kDuplicate ? "Duplicate" : "Drop";
}

struct NoisyLine {
  Noise noise = Noise::kCorrupt;
  double probability = 0.002;  // per byte and direction
  std::uint64_t seed = 1;
  int files = 6;
  std::size_t size = 250;
  double seconds = 900;  // of the ready state, before the operators' keys
};

struct NoisyOutcome {
  int queued = 0;
  int sent = 0;       // entries at "S"
  int refused = 0;    // entries at "E"
  int delivered = 0;  // files at B whole under their own name
  int lost = 0;       // entries at "S" whose file is not at B whole under its name
  int misnamed = 0;   // files at B under a name not theirs, or damaged
  int twice = 0;      // files B received whole more than once
  int failed_calls = 0;  // A's count on B
  std::uint64_t faults = 0;  // bytes the line damaged, dropped or doubled
};

inline NoisyOutcome run_noisy_line(const NoisyLine& n) {
  TwoStations w;
  sim::LineFaults faults{.seed = n.seed};
  (n.noise == Noise::kCorrupt ? faults.corrupt : n.noise == Noise::kDuplicate ? faults.duplicate : faults.drop) =
      n.probability;
  w.exchange.set_faults(faults);
  w.a.settings({.station_id = "ALPHA", .send_size = 2000});
  w.b.settings({.callback = "N", .recvdir = "IN/", .station_id = "BETA"});
  std::filesystem::create_directories(w.b.dir() / "IN");
  w.a.destination({.id = 3, .name = "BETA", .phone = w.b.number(), .retry = 50});
  std::map<std::string, std::string> files;  // name: contents
  std::vector<std::pair<std::string, runtime::RecordPointer>> entries;
  for (int i = 0; i < n.files; ++i) {
    const std::string name = "FILE" + std::to_string(i + 1) + ".TXT";
    files[name] = some_bytes(n.size, static_cast<unsigned>(n.seed * 100 + static_cast<std::uint64_t>(i)));
    w.a.write_file(name, files[name]);
    entries.emplace_back(name, w.a.queue({.time = i + 1, .file = name}));
  }
  // Esc ends the ready state; one that comes while a file travels ends that
  // instead, so a few follow.
  const pc::Time end = w.world().now() + static_cast<pc::Time>(n.seconds * pc::kSecond);
  for (Side* side : {&w.a, &w.b}) {
    pc::Machine& m = side->machine();
    for (int k = 0; k < 6; ++k)
      m.schedule(end + k * 20 * pc::kSecond, [&m] { m.keyboard().push(pc::key::Esc); });
  }
  w.run([&] { w.a.protocol.WAIT(); }, [&] { w.b.protocol.WAIT(); },
        static_cast<pc::Time>((n.seconds + 300) * pc::kSecond));

  NoisyOutcome o;
  o.queued = n.files;
  std::map<std::string, bool> whole;
  for (const auto& e : std::filesystem::directory_iterator(w.b.dir() / "IN")) {
    const std::string name = e.path().filename().string();
    if (name == protocol::kPartialName) continue;  // a reception the keys cut short
    const auto it = files.find(name);
    if (it != files.end() && w.b.read_file("IN/" + name) == it->second) {
      whole[name] = true;
      ++o.delivered;
    } else {
      ++o.misnamed;
    }
  }
  for (const auto& [name, pointer] : entries) {
    const auto status = w.a.stored_entry(pointer).STATUS;
    if (status == "S") {
      ++o.sent;
      if (!whole[name]) ++o.lost;
    }
    if (status == "E") ++o.refused;
  }
  std::map<std::string, int> receptions;
  for (const std::string& path : w.b.seen.received) ++receptions[path];
  for (const auto& [path, times] : receptions) o.twice += times > 1 ? 1 : 0;
  o.failed_calls = w.a.stored_destination(3).ERR_CNT;
  const auto& c = w.exchange.counters();
  o.faults = c.corrupted + c.duplicated + c.dropped;
  return o;
}

}  // namespace protocol_test
