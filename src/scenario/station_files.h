#pragma once
// A station's disk as a scenario sets it up and as the report reads it back:
// the data files through the program's own keyed files, the scenario's
// files, and the files in the receive directory.
#include <filesystem>

#include "scenario/scenario.h"
#include "scenario/sim_station.h"

namespace scenario {

// Makes the station's directory afresh with its files and data files.
// ScenarioError when something cannot be written.
void write_station_files(const StationSpec& spec, const std::filesystem::path& directory);

// The records of LIST (in LIS:KEY order) and DEST (in DES:ALTERNATE order)
// as the report shows them, and every file under the receive directory.
void report_station_files(const std::filesystem::path& directory, Json& report);

// The bytes of a generated file: the same for the same size and seed on
// every host.
std::string generated_content(std::uint64_t size, std::uint64_t seed);

}  // namespace scenario
