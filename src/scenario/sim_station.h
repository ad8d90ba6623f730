#pragma once
// One station of a scenario: the station program (app::Station, the same as
// kestrel's) on its simulated machine, with what the report wants of it
// recorded as it runs. The runner types for its operator: the modem times
// right after start-up, then the scenario's keys and the keys of the ready
// state at their times, one key every 50 ms, as an operator's fingers would.
//
// The trace and the modem dialogue, which grow as long as the run goes on,
// and each snapshot as it is taken, are spooled to files in `spool_dir`
// (see Spool).
//
// Lifetime: the machine (sim::StationMachine) must be gone before the world
// ends, this object only after it: the world's thread unwinds the program.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/station.h"
#include "data/observer.h"
#include "scenario/scenario.h"
#include "scenario/spool.h"
#include "scenario/timeline.h"
#include "sim/station_machine.h"
#include "sim/world.h"

namespace scenario {

using Json = nlohmann::ordered_json;
class ReportWriter;

// Virtual seconds from the scenario's start, to the microsecond.
double seconds_since(pc::Time start, pc::Time t);

class SimStation final : public data::Observer {
 public:
  // The station's directory must exist and hold its data files already,
  // and `spool_dir` must exist.
  SimStation(sim::StationMachine& machine, const StationSpec& spec, pc::Time start,
             const std::filesystem::path& spool_dir);
  ~SimStation() override;

  void start(sim::World& world);
  // The program has returned (or failed).
  bool ended() const { return ended_at_.has_value(); }
  // The program ended on something it could not go on from: Esc in a stop
  // box that reported a failure, or an error that escaped it.
  bool stopped_on_error() const { return could_not_go_on_ || !failure_.empty(); }

  // What the report says of the station that only the running machine
  // knows (trace, modem, beeps, screen, snapshots, stop_box, ended), with
  // its calls (the exchange's) in their place after modem: members of the
  // station's object being written.
  void report_machine(ReportWriter& report, const Json& calls) const;

  // The files of its calls as the program told of them, for the timeline
  // (they grow with the files moved, not with virtual time).
  const std::vector<TimelineFile>& files() const { return files_; }

  // --- data::Observer ------------------------------------------------------
  void trace(char code, std::string_view message) override;
  void file_progress(data::CallDirection direction, std::string_view name, std::int64_t size,
                     std::int64_t done) override;
  void file_sent(std::string_view name) override;
  void file_received(std::string_view path) override;
  void file_failed(data::CallDirection direction, std::string_view name, data::FileFailure why) override;

 private:
  void schedule_typing();
  void type_next();
  double now() const;
  // The newest file of that direction still under way, if any.
  TimelineFile* under_way(bool outgoing);
  void file_ended(bool outgoing, std::string_view name, TimelineFile::Result result);

  sim::StationMachine& station_;
  pc::Machine& machine_;
  const StationSpec& spec_;
  pc::Time start_;
  std::unique_ptr<app::Station> program_;

  std::vector<TypedKeys> typing_;  // in the order they are typed
  std::size_t entry_ = 0, key_ = 0;
  // The stop box's message when the last key typed was Esc into one: the
  // box the program ended from, if it ended then.
  std::optional<std::string> esc_in_stop_box_;

  Spool trace_;
  Spool modem_;
  Spool snapshots_;
  std::vector<TimelineFile> files_;
  std::optional<pc::Time> ended_at_;
  bool could_not_go_on_ = false;
  std::string failure_;
  std::optional<std::string> ended_in_stop_box_;
};

}  // namespace scenario
