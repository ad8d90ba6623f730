#include "scenario/sim_station.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "pc/calendar.h"
#include "pc/machine.h"
#include "pc/video_memory.h"
#include "runtime/host_text.h"
#include "scenario/byte_text.h"
#include "scenario/key_text.h"
#include "scenario/report_text.h"

namespace scenario {
namespace {

constexpr pc::Time kKeyGap = 50 * pc::kMillisecond;
constexpr std::string_view kStopPrompt = "Press Esc to quit program, Enter to continue";

std::vector<pc::KeyCode> keys_of(std::string_view text) {
  std::string error;
  return *parse_keys(text, error);  // the runner's own texts are always good
}

void append(std::vector<pc::KeyCode>& to, std::string_view text) {
  const auto keys = keys_of(text);
  to.insert(to.end(), keys.begin(), keys.end());
}

// Rubs out an entry field's whole text, so that completing it gives 0.
void clear_field(std::vector<pc::KeyCode>& to) {
  append(to, "<End>");
  to.insert(to.end(), 10, pc::key::Backspace);
}

void date_field(std::vector<pc::KeyCode>& to, std::int32_t day) {
  if (day == 0) {
    clear_field(to);
  } else {
    const pc::CivilDate d = pc::civil_date(day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.month, d.day, d.year);
    append(to, buf);
  }
  append(to, "<Enter>");
}

void time_field(std::vector<pc::KeyCode>& to, std::int32_t time) {
  if (time == 0) {
    clear_field(to);
  } else {
    const pc::CivilTime t = pc::civil_time(time);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    append(to, buf);
  }
  append(to, "<Enter>");
}

// From the main menu through "Set Parameters" and "Modem Times", the four
// values as the screen takes them (an on time of 0 clears all and goes to
// Confirm; a daily period skips the off day), Confirm, "Quit" back to the
// main menu and its highlight home, so that the scenario's keys find the
// menu as at start-up.
std::vector<pc::KeyCode> modem_times_keys(const ModemTimes& m) {
  std::vector<pc::KeyCode> k = keys_of("<Home><Down><Enter>M<Enter>");
  date_field(k, m.ON_DAY);
  time_field(k, m.ON_TIME);
  if (m.ON_TIME != 0) {
    if (m.ON_DAY != 0) date_field(k, m.OFF_DAY);
    time_field(k, m.OFF_TIME);
  }
  append(k, "<Enter>Q<Enter><Home>");
  return k;
}

// From the main menu: "Standby for Function", then "Go to Ready State".
std::vector<pc::KeyCode> ready_keys() { return keys_of("<Home><Enter>G<Enter>"); }

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

Json screen_rows(const pc::VideoMemory& video) {
  Json rows = Json::array();
  for (int r = 0; r < pc::kScreenRows; ++r) rows.push_back(runtime::cp437_to_utf8(trimmed(video.row_text(r))));
  return rows;
}

// The message of the stop box on the screen, if one is up: the row two above
// its prompt, between the box's sides.
std::optional<std::string> stop_box_text(const pc::VideoMemory& video) {
  for (int r = 2; r < pc::kScreenRows; ++r) {
    const std::string row = video.row_text(r);
    const std::size_t at = row.find(kStopPrompt);
    if (at == std::string::npos) continue;
    std::size_t left = at, right = at + kStopPrompt.size();
    while (left > 0 && row[left - 1] == ' ') --left;
    while (right < row.size() && row[right] == ' ') ++right;
    if (left == 0 || right >= row.size()) continue;
    std::string message = video.row_text(r - 2).substr(left, right - left);
    const std::size_t first = message.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : runtime::cp437_to_utf8(trimmed(message.substr(first)));
  }
  return std::nullopt;
}

}  // namespace

double seconds_since(pc::Time start, pc::Time t) {
  return std::round(static_cast<double>(t - start) / 1e3) / 1e6;
}

SimStation::SimStation(sim::StationMachine& machine, const StationSpec& spec, pc::Time start,
                       const std::filesystem::path& spool_dir)
    : station_(machine),
      machine_(machine.machine()),
      spec_(spec),
      start_(start),
      trace_(spool_dir / (spec.name + ".trace")),
      modem_(spool_dir / (spec.name + ".modem")),
      snapshots_(spool_dir / (spec.name + ".snapshots")) {
  program_ = std::make_unique<app::Station>(machine_.peripherals(), machine_);
  program_->state().set_observer(*this);
  station_.modem().set_dialogue([this](pc::Time at, bool to_modem, const std::string& line) {
    modem_.add(Json::array({seconds_since(start_, at), to_modem ? "<" : ">", runtime::cp437_to_utf8(line)}));
  });
  schedule_typing();
  for (const pc::Time t : spec_.snapshots)
    machine_.schedule(start_ + t, [this, t] {
      snapshots_.add(Json::array({seconds_since(0, t), screen_rows(machine_.video())}));
    });
}

SimStation::~SimStation() = default;

double SimStation::now() const { return seconds_since(start_, machine_.now()); }

void SimStation::start(sim::World& world) {
  world.start(machine_, [this](pc::Machine& m) {
    try {
      could_not_go_on_ = program_->run() == runtime::ProgramOutcome::CouldNotGoOn;
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
    ended_at_ = m.now();
    ended_in_stop_box_ = esc_in_stop_box_;
  });
}

void SimStation::schedule_typing() {
  if (spec_.modem_times) typing_.push_back({0, modem_times_keys(*spec_.modem_times)});
  std::vector<TypedKeys> timed = spec_.keys;
  if (spec_.ready_at) timed.push_back({*spec_.ready_at, ready_keys()});
  std::stable_sort(timed.begin(), timed.end(), [](const TypedKeys& a, const TypedKeys& b) { return a.at < b.at; });
  typing_.insert(typing_.end(), timed.begin(), timed.end());
  if (!typing_.empty()) machine_.schedule(start_ + typing_.front().at, [this] { type_next(); });
}

// One key, then the next one a key's gap later; an entry whose time has not
// come waits for it. A full keyboard buffer holds the fingers back.
void SimStation::type_next() {
  while (entry_ < typing_.size() && key_ >= typing_[entry_].keys.size()) {
    ++entry_;
    key_ = 0;
  }
  if (entry_ == typing_.size()) return;
  const TypedKeys& e = typing_[entry_];
  if (machine_.now() < start_ + e.at) {
    machine_.schedule(start_ + e.at, [this] { type_next(); });
    return;
  }
  const pc::KeyCode k = e.keys[key_];
  if (machine_.keyboard().push(k)) {
    ++key_;
    // The stop box takes Esc from the keyboard, not through the key's
    // delivery: note what it meant when it was typed.
    esc_in_stop_box_ = k == pc::key::Esc ? stop_box_text(machine_.video()) : std::nullopt;
  }
  machine_.schedule(machine_.now() + kKeyGap, [this] { type_next(); });
}

void SimStation::trace(char code, std::string_view message) {
  trace_.add(Json::array({now(), std::string(1, code), runtime::cp437_to_utf8(message)}));
}

void SimStation::file_progress(data::CallDirection direction, std::string_view name, std::int64_t size,
                               std::int64_t done) {
  if (done != 0) return;
  files_.push_back({machine_.now(), machine_.now(), direction == data::CallDirection::kOutgoing,
                    runtime::cp437_to_utf8(name), size, TimelineFile::Result::kUnfinished});
}

TimelineFile* SimStation::under_way(bool outgoing) {
  for (auto it = files_.rbegin(); it != files_.rend(); ++it)
    if (it->outgoing == outgoing) return it->result == TimelineFile::Result::kUnfinished ? &*it : nullptr;
  return nullptr;
}

// Ends the file under way in that direction; a file refused before its
// transfer began is one of no length.
void SimStation::file_ended(bool outgoing, std::string_view name, TimelineFile::Result result) {
  TimelineFile* f = under_way(outgoing);
  if (!f) {
    files_.push_back({machine_.now(), machine_.now(), outgoing, runtime::cp437_to_utf8(name), 0, result});
    f = &files_.back();
  }
  f->end = machine_.now();
  f->result = result;
}

void SimStation::file_sent(std::string_view name) { file_ended(true, name, TimelineFile::Result::kWhole); }

void SimStation::file_received(std::string_view path) {
  file_ended(false, runtime::host_path(path).filename().string(), TimelineFile::Result::kWhole);
}

void SimStation::file_failed(data::CallDirection direction, std::string_view name, data::FileFailure why) {
  file_ended(direction == data::CallDirection::kOutgoing, name,
             why == data::FileFailure::kRefused ? TimelineFile::Result::kRefused : TimelineFile::Result::kFailed);
}

void SimStation::report_machine(ReportWriter& report, const Json& calls) const {
  report.items("trace", trace_);
  report.items("modem", modem_);
  report.member("calls", calls);
  Json beeps = Json::array();
  for (const pc::Tone& t : machine_.speaker().log())
    beeps.push_back(Json::array({seconds_since(start_, t.start), t.hz, t.hundredths}));
  report.member("beeps", beeps);
  report.member("screen", screen_rows(machine_.video()));
  report.items("snapshots", snapshots_);
  const auto box = stop_box_text(machine_.video());
  report.member("stop_box", box && !ended() ? Json(*box) : Json(nullptr));
  if (!ended_at_) {
    report.member("ended", nullptr);
  } else {
    Json ended = {{"at", seconds_since(start_, *ended_at_)}, {"could_not_go_on", stopped_on_error()}};
    if (ended_in_stop_box_) ended["stop_box"] = *ended_in_stop_box_;
    if (!failure_.empty()) ended["failure"] = failure_;
    report.member("ended", ended);
  }
}

}  // namespace scenario
