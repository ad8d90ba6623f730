#pragma once
// Runs a scenario: builds its stations (each on its own simulated machine in
// its directory under the work directory, the data files and files written
// first) and its peers on one exchange, runs the world in virtual time until
// the duration has passed (or every station's program has ended and every
// peer's script is done), and writes what happened, the report of
// doc/scenario.md, to `report`.
//
//   std::ofstream out("report.json");
//   const auto outcome = scenario::run_scenario(scenario::read_scenario(file), workdir, out);
//   // outcome.status: 0 ran, 1 a station could not go on
//
// While it runs, what the report will say of the stations' traces and modem
// dialogues waits in spool files under the work directory (in
// `kSpoolDirectory`, which is no station's name), removed at the end.
#include <cstddef>
#include <filesystem>
#include <ostream>

#include "scenario/scenario.h"
#include "scenario/timeline.h"
#include "sim/world.h"

namespace scenario {

inline constexpr const char* kSpoolDirectory = ".report";

struct RunOptions {
  // Threads the stations' and peers' machines run on at most, no more than
  // one for every `machines_per_thread` (sim::WorldOptions); the report is
  // the same for any number.
  int threads = 1;
  std::size_t machines_per_thread = sim::WorldOptions{}.machines_per_thread;
};

struct Outcome {
  int status = 0;  // 0: ran to its end; 1: a station's program ended on an error
  double virtual_seconds = 0;
  double real_seconds = 0;  // of the run itself, as in the report
  double cpu_seconds = 0;   // the same stretch in the CPU time of all the run's threads (not in the report)
  TimelineRun timeline;     // what the picture of the run draws (write_timeline)
};

// ScenarioError when the scenario cannot be set up (a file that cannot be
// written); everything that happens while it runs goes into the report.
Outcome run_scenario(const Scenario& scenario, const std::filesystem::path& workdir, std::ostream& report,
                     const RunOptions& options = {});

}  // namespace scenario
