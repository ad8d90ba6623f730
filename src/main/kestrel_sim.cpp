// kestrel-sim: whole networks of stations in virtual time, from a scenario
// file to a report (doc/scenario.md).
//
//   kestrel-sim SCENARIO [--report FILE] [--workdir DIR] [--threads N] [--timeline FILE.svg] [--help] [--version]
//
// --threads: how many threads the machines run on at most (default: one for
// each core; never more than one for every hundred machines); the report is
// the same for any number.
// Without --workdir the stations' directories go into a new temporary
// directory, whose path is printed on standard error; without --report the
// report goes to standard output. Exit status: 0 the scenario ran to its end
// (what happened is the report's to say), 2 the scenario is wrong (the
// message names the file, the line and the key), 1 a station's program ended
// on something it could not go on from (the report says which).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "scenario/runner.h"
#include "scenario/scenario.h"

namespace {

namespace fs = std::filesystem;

// A new directory under the system's temporary one, or an empty path.
fs::path make_temporary_directory() {
  std::string pattern = (fs::temp_directory_path() / "kestrel-sim-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs a network of KESTREL stations and scripted peers in virtual time and reports what happened.",
               "kestrel-sim"};
  std::string scenario_file, report_file, workdir, timeline_file;
  app.add_option("SCENARIO", scenario_file, "the scenario (TOML)")->required();
  app.add_option("--report", report_file, "write the report (JSON) here instead of to standard output");
  app.add_option("--workdir", workdir, "the stations' directories go here (default: a new temporary directory)");
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  app.add_option("--threads", threads, "threads the stations run on at most, one for every hundred (default: the cores there are)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--timeline", timeline_file, "draw the run as a picture (SVG) here");
  app.footer("The scenario and report formats: doc/scenario.md.");
  app.set_version_flag("--version", "kestrel-sim " KESTREL_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    app.exit(e);
    return 2;
  }

  try {
    const scenario::Scenario scenario = scenario::read_scenario(scenario_file);
    fs::path dir = workdir;
    if (dir.empty()) {
      dir = make_temporary_directory();
      if (dir.empty()) {
        std::fprintf(stderr, "kestrel-sim: cannot make a temporary directory\n");
        return 1;
      }
      std::fprintf(stderr, "kestrel-sim: stations in %s\n", dir.c_str());
    }
    // The report is written as the run ends, from its spools: never whole
    // in memory.
    std::ofstream file;
    if (!report_file.empty()) file.open(report_file, std::ios::binary | std::ios::trunc);
    std::ostream& out = report_file.empty() ? std::cout : file;
    const scenario::Outcome outcome = scenario::run_scenario(scenario, dir, out, {.threads = threads});
    if (!out.flush()) {
      std::fprintf(stderr, "kestrel-sim: %s: cannot be written\n", report_file.empty() ? "standard output" : report_file.c_str());
      return 1;
    }
    if (!timeline_file.empty()) scenario::write_timeline(outcome.timeline, timeline_file);
    if (outcome.status != 0) std::fprintf(stderr, "kestrel-sim: a station's program ended on an error (see the report)\n");
    return outcome.status;
  } catch (const scenario::ScenarioError& e) {
    std::fprintf(stderr, "kestrel-sim: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel-sim: %s\n", e.what());
    return 1;
  }
}
