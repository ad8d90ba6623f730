#include "scenario/runner.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "scenario/byte_text.h"
#include "scenario/peer.h"
#include "scenario/report_text.h"
#include "scenario/scenario_station.h"
#include "scenario/station_files.h"
#include "sim/exchange.h"
#include "sim/modem_machine.h"
#include "sim/world.h"

namespace scenario {
namespace {

// A station idles most of its time (a menu waiting for keys, the ready loop
// waiting for a byte): its idle poll points may let a millisecond pass, as
// they never pass a device's next event (a byte, a key, a tick), and every
// wait of the program counts in hundredths at the finest.
constexpr sim::WorldOptions kWorldOptions{.idle_poll_cost = pc::kMillisecond};

// The port the station's modem hangs on: the one its settings name, so that
// the station finds it there; COM1 otherwise.
int modem_port(const StationSpec& spec) {
  if (!spec.settings) return 0;
  const char p = spec.settings->PORT.chars[0];
  return p >= '1' && p <= '4' ? p - '1' : 0;
}

Json time_or_null(pc::Time start, pc::Time t) { return t == pc::kNever ? Json(nullptr) : Json(seconds_since(start, t)); }

// The station's calls as its end of the exchange saw them.
Json calls_of(const std::string& phone, const sim::Exchange& exchange, pc::Time start) {
  Json calls = Json::array();
  for (const sim::CallRecord& c : exchange.call_log()) {
    const bool out = c.caller == phone;
    if (!out && !(c.reached && c.dialled == phone)) continue;
    calls.push_back({{"start", seconds_since(start, c.start)},
                     {"connect", time_or_null(start, c.connect)},
                     {"end", time_or_null(start, c.end)},
                     {"direction", out ? "out" : "in"},
                     {"number", out ? c.dialled : c.caller},
                     {"bytes_sent", out ? c.caller_sent : c.callee_sent},
                     {"bytes_received", out ? c.caller_received : c.callee_received}});
  }
  return calls;
}

// Everything of one run, in the order it must go: the stations' programs
// outlive the world, whose thread unwinds them; the machines' fittings
// (modems, ports, peers) go before the exchange and the world.
struct Run {
  std::vector<std::unique_ptr<ScenarioStation>> stations;
  std::unique_ptr<sim::World> world;
  std::unique_ptr<sim::Exchange> exchange;
  std::vector<std::unique_ptr<sim::ModemMachine>> machines;
  std::vector<std::unique_ptr<Peer>> peers;

  ~Run() {
    peers.clear();
    machines.clear();
    exchange.reset();
    world.reset();
    stations.clear();
  }

  bool finished() const {
    for (const auto& s : stations)
      if (!s->ended()) return false;
    for (const auto& p : peers)
      if (!p->script_done()) return false;
    return true;
  }
};

// The process's: the world's crew counts too.
double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The spools' directory, made afresh for the run and removed after it.
class SpoolDirectory {
 public:
  explicit SpoolDirectory(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_, ec);
    if (ec) throw ScenarioError(path_.string() + ": cannot be made: " + ec.message());
  }
  ~SpoolDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SpoolDirectory(const SpoolDirectory&) = delete;
  SpoolDirectory& operator=(const SpoolDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

Outcome run_scenario(const Scenario& scenario, const std::filesystem::path& workdir, std::ostream& report_out,
                     const RunOptions& options) {
  for (const StationSpec& s : scenario.stations) write_station_files(s, workdir / s.name);
  const SpoolDirectory spools(workdir / kSpoolDirectory);

  const auto real_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  Run run;
  sim::WorldOptions world_options = kWorldOptions;
  world_options.seed = scenario.station_seed;
  world_options.threads = options.threads;
  world_options.machines_per_thread = options.machines_per_thread;
  run.world = std::make_unique<sim::World>(scenario.start, world_options);
  run.exchange = std::make_unique<sim::Exchange>(*run.world);
  run.exchange->set_faults(scenario.faults);
  for (const StationSpec& s : scenario.stations) {
    run.machines.push_back(std::make_unique<sim::ModemMachine>(
        *run.world, *run.exchange,
        sim::ModemMachineOptions{.directory = workdir / s.name, .number = s.phone, .modem_port = modem_port(s)}));
    run.stations.push_back(std::make_unique<ScenarioStation>(*run.machines.back(), s, scenario.start, spools.path()));
  }
  for (const PeerSpec& p : scenario.peers) run.peers.push_back(std::make_unique<Peer>(*run.world, *run.exchange, p));
  for (auto& s : run.stations) s->start(*run.world);
  for (auto& p : run.peers) p->start(*run.world);

  const pc::Time end = scenario.start + scenario.duration;
  while (run.world->now() < end && !run.finished()) run.world->run_quantum(end);
  const double real_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();

  Outcome outcome;
  outcome.cpu_seconds = cpu_seconds() - cpu_start;
  outcome.virtual_seconds = seconds_since(scenario.start, run.world->now());
  outcome.real_seconds = real_seconds;
  ReportWriter report(report_out);
  report.member("virtual_seconds", outcome.virtual_seconds);
  report.member("real_seconds", real_seconds);
  report.begin("stations");
  for (std::size_t i = 0; i < scenario.stations.size(); ++i) {
    const StationSpec& spec = scenario.stations[i];
    report.begin(spec.name);
    Json files = Json::object();
    report_station_files(workdir / spec.name, files);
    for (const auto& [key, value] : files.items()) report.member(key, value);
    run.stations[i]->report_machine(report, calls_of(spec.phone, *run.exchange, scenario.start));
    if (run.stations[i]->stopped_on_error()) outcome.status = 1;
    report.end();
  }
  report.end();
  report.begin("peers");
  for (std::size_t i = 0; i < scenario.peers.size(); ++i) {
    const Peer& p = *run.peers[i];
    Json misses = Json::array();
    for (const Peer::Miss& m : p.misses())
      misses.push_back({{"index", m.index}, {"text", escape_bytes(m.text)}, {"time", seconds_since(0, m.at)}});
    report.member(scenario.peers[i].name, {{"received", escape_bytes(p.received())}, {"misses", std::move(misses)}});
  }
  report.end();
  report.finish();

  TimelineRun& picture = outcome.timeline;
  picture.start = scenario.start;
  picture.end = run.world->now();
  picture.calls = run.exchange->call_log();
  for (std::size_t i = 0; i < scenario.stations.size(); ++i)
    picture.lanes.push_back({scenario.stations[i].name, scenario.stations[i].phone, false, run.stations[i]->files()});
  for (const PeerSpec& p : scenario.peers) picture.lanes.push_back({p.name, p.phone, true, {}});
  return outcome;
}

}  // namespace scenario
