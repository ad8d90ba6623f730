#pragma once
// A picture of a run (kestrel-sim --timeline, doc/scenario.md): an SVG with
// a lane per station and peer along virtual time, each call as a bar from
// dial to hang-up on both its lanes, coloured by its outcome, an arrow from
// caller to called at the dial, the files each call carried inside its bar,
// the line's faults and busy signals marked, the time of day on an axis.
// Every mark has a tooltip (<title>) with what it stands for.
//
// A pure function of the run's data, so that it is tested without a world:
//
//   scenario::TimelineRun run{.start = s.start, .end = s.start + s.duration};
//   run.lanes.push_back({.name = "A", .phone = "5551000"});
//   run.calls = exchange.call_log();
//   const std::string svg = scenario::timeline_svg(run);
//
// Many lanes: the picture grows tall and is scrolled (every lane keeps its
// height, so that a station is found by its name), with the time axis
// repeated every `TimelineLayout::axis_every` lanes; a run of lanes with
// nothing on them folds into one lane that names its first and last and
// counts them; an arrow between lanes far apart is drawn as two stubs, each
// naming the other end.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pc/time.h"
#include "sim/exchange.h"

namespace scenario {

// How a call ended, as its colour says; in the legend's order.
enum class CallOutcome : std::uint8_t {
  kDelivered,     // connected, and a file of it went through whole, none failed
  kConnected,     // connected, no file through or failed (none tried, or one under way at the end)
  kFileFailed,    // connected, a file of it refused, failed or cut short
  kCut,           // the line's cut ended it (line.cut_after)
  kNoAnswer,      // it rang, nobody answered
  kBusy,          // the number was busy
  kNoSuchNumber,  // nobody has the number
};
inline constexpr std::size_t kCallOutcomes = 7;

// One file of a station's calls, from the start of its transfer to its end.
struct TimelineFile {
  enum class Result : std::uint8_t { kWhole, kRefused, kFailed, kUnfinished };
  pc::Time start = 0, end = 0;  // machine time; end is start for a refused announcement
  bool outgoing = false;        // sent by the lane's station, else received
  std::string name;             // UTF-8, as announced
  std::int64_t size = 0;        // as announced; 0 when refused before that
  Result result = Result::kUnfinished;
};

struct TimelineLane {
  std::string name;   // UTF-8
  std::string phone;  // the lane's number on the exchange
  bool peer = false;
  std::vector<TimelineFile> files;  // in time order
};

struct TimelineRun {
  pc::Time start = 0;  // machine time of virtual time 0: its calendar gives the times of day
  pc::Time end = 0;    // the run's end
  std::vector<TimelineLane> lanes;       // top to bottom
  std::vector<sim::CallRecord> calls;    // the exchange's call log
};

struct OutcomeStyle {
  const char* colour;
  const char* label;  // in the legend
};

// Sizes in pixels; colours as SVG writes them.
struct TimelineLayout {
  int plot_width = 1200;     // the time axis, from the run's start to its end
  int lane_height = 26;
  int bar_height = 12;
  int max_label_chars = 28;  // longer names are cut with "…"
  int axis_height = 24;
  int axis_every = 40;       // lanes between two time axes
  int fold_at_least = 3;     // a run of this many lanes with nothing on them folds into one
  int arrow_lanes = 30;      // lanes farther apart get stubs instead of an arrow
  int min_tick_spacing = 90;
  std::array<OutcomeStyle, kCallOutcomes> outcomes{{
      {"#2e9d4f", "files delivered"},
      {"#3b7dd8", "connected, no file delivered"},
      {"#e08a1e", "a file failed"},
      {"#d62728", "cut by the line"},
      {"#c9b400", "no answer"},
      {"#8e44ad", "busy"},
      {"#9a9a9a", "no such number"},
  }};
  // A file inside its call's bar, by TimelineFile::Result.
  std::array<const char*, 4> file_colours{{"#145a2c", "#8a4b00", "#8b0000", "#555555"}};
  const char* fault_colour = "#d62728";
};

// The outcome's name in the SVG's data-outcome attributes ("delivered", "busy", ...).
const char* outcome_key(CallOutcome outcome);

// The outcome of `call` (an entry of run.calls) as its colour says.
CallOutcome call_outcome(const TimelineRun& run, const sim::CallRecord& call);

// The picture, a complete SVG document (UTF-8).
std::string timeline_svg(const TimelineRun& run, const TimelineLayout& layout = {});

// Writes timeline_svg(run) to `file`; std::runtime_error when it cannot.
void write_timeline(const TimelineRun& run, const std::filesystem::path& file);

}  // namespace scenario
