#pragma once
// A station's disk as a scenario sets it up and as the report reads it back:
// the data files through the program's own keyed files, the scenario's
// files, and the files in the receive directory.
#include <cstdint>
#include <filesystem>
#include <span>

#include "scenario/scenario.h"
#include "scenario/scenario_station.h"

namespace scenario {

// Makes the station's directory afresh with its files and data files.
// ScenarioError when something cannot be written.
void write_station_files(const StationSpec& spec, const std::filesystem::path& directory);

// The records of LIST (in LIS:KEY order) and DEST (in DES:ALTERNATE order)
// as the report shows them, and every file under the receive directory.
void report_station_files(const std::filesystem::path& directory, Json& report);

// The bytes of a generated file, piece after piece: the same for the same
// size and seed on every host, however the pieces are cut (a file of N
// bytes is the first N of the seed's stream). splitmix64, fixed by its
// definition unlike the standard distributions; each of its words gives
// its eight bytes lowest first.
//
//   GeneratedBytes bytes(seed);
//   bytes.fill(piece);  // the next piece.size() bytes
class GeneratedBytes {
 public:
  explicit GeneratedBytes(std::uint64_t seed) : state_(seed) {}
  void fill(std::span<char> out);

 private:
  std::uint64_t state_;
  std::uint64_t word_ = 0;  // what is left of the last word, its next byte lowest
  int left_ = 0;            // bytes of it not given yet
};

}  // namespace scenario
