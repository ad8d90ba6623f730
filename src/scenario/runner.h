#pragma once
// Runs a scenario: builds its stations (each on its own simulated machine in
// its directory under the work directory, the data files and files written
// first) and its peers on one exchange, runs the world in virtual time until
// the duration has passed (or every station's program has ended and every
// peer's script is done), and says what happened as the report of
// doc/scenario.md.
//
//   const auto outcome = scenario::run_scenario(scenario::read_scenario(file), workdir);
//   std::cout << outcome.report.dump(2);  // outcome.status: 0 ran, 1 a station could not go on
#include <filesystem>

#include "scenario/scenario.h"
#include "scenario/sim_station.h"

namespace scenario {

struct Outcome {
  Json report;
  int status = 0;  // 0: ran to its end; 1: a station's program ended on an error
};

// ScenarioError when the scenario cannot be set up (a file that cannot be
// written); everything that happens while it runs goes into the report.
Outcome run_scenario(const Scenario& scenario, const std::filesystem::path& workdir);

}  // namespace scenario
