#pragma once
// A station in a single-machine world, driven by a script of keys with
// snapshots of the screen in between, in a temporary station directory.
//
//   key(pc::key::Down); key(pc::key::Enter);   // one step each, 100 ms apart
//   const auto& menu = snapshot();             // filled in when the run reaches it
//   EXPECT_TRUE(run());                        // true: the program ended
//   EXPECT_EQ(station().modem_driver().closep_runs(), 1);
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/station.h"
#include "pc/calendar.h"
#include "pc/machine.h"
#include "pc/video_memory.h"
#include "sim/world.h"
#include "support/screen_cells.h"
#include "support/test_directory.h"

namespace app_test {

inline constexpr pc::CivilDate kToday{2026, 5, 5};
inline constexpr pc::CivilTime kNow{10, 0, 0, 0};
inline constexpr pc::Time kStep = 100 * pc::kMillisecond;

using test_support::attribute_at;
using test_support::attribute_of_span;
using test_support::colour;
using test_support::expect_shows;
using test_support::Shown;
using test_support::shows;
using test_support::text_at;

class StationTest : public ::testing::Test {
 protected:
  StationTest() : dir_(test_support::fresh_test_directory("app")) {}
  ~StationTest() override {
    run_.reset();
    std::filesystem::remove_all(dir_);
  }

  // --- The script of the next run ---------------------------------------------
  void key(pc::KeyCode k) {
    step([k](pc::Machine& m) { m.keyboard().push(k); });
  }
  void keys(std::initializer_list<pc::KeyCode> ks) {
    for (pc::KeyCode k : ks) key(k);
  }
  void type(std::string_view text) {
    for (char c : text) key(static_cast<pc::KeyCode>(static_cast<unsigned char>(c)));
  }
  // Anything else done on the machine's thread at this point of the script.
  void step(std::function<void(pc::Machine&)> action) {
    script_end_ += kStep;
    script_.push_back({script_end_, std::move(action)});
  }
  // The next step comes `duration` later (while a procedure takes its time:
  // CLOSEP's closing page lasts about 5 seconds).
  void pause(pc::Time duration) { script_end_ += duration; }
  // The screen as the run finds it at this point of the script.
  const pc::VideoMemory& snapshot() {
    pc::VideoMemory& shot = snapshots_.emplace_back();
    step([&shot](pc::Machine& m) { shot = m.video(); });
    return shot;
  }

  // A fresh station on a fresh machine in the directory runs `program` (the
  // whole program by default, whose outcome() is then kept) while the script
  // plays; the script is used up. True when the program ended before the
  // script's end plus a margin, which leaves room for CLOSEP at the end.
  bool run(std::function<void(app::Station&)> program = nullptr) {
    if (!program) program = [this](app::Station& s) { outcome_ = s.run(); };
    run_.reset();
    run_ = std::make_unique<Run>();
    run_->world = std::make_unique<sim::World>(kToday, kNow);
    pc::Machine& machine = run_->world->add_machine(dir_);
    run_->station = std::make_unique<app::Station>(machine.peripherals(), machine, runtime::RuntimeOptions{{dir_}});
    const pc::Time start = run_->world->now();
    for (const Step& step : script_)
      machine.schedule(start + step.at, [&machine, action = step.action] { action(machine); });
    const pc::Time limit = script_end_ + 20 * kStep + kEndMargin;
    script_.clear();
    script_end_ = 0;
    app::Station& station = *run_->station;
    machine_ = &machine;
    return run_->world->run_program(machine, [&station, program](pc::Machine&) { program(station); }, limit);
  }

  app::Station& station() { return *run_->station; }
  // How the whole program ended, in the last run().
  std::optional<runtime::ProgramOutcome> outcome() const { return outcome_; }
  pc::Machine& machine() { return *machine_; }
  // The tones of the default beep heard so far.
  std::size_t beeps() const {
    std::size_t n = 0;
    for (const auto& t : machine_->speaker().log()) n += (t.hz == 150 && t.hundredths == 16) ? 1 : 0;
    return n;
  }

  void write_file(const std::string& name, const std::string& contents) {
    std::ofstream(dir_ / name, std::ios::binary) << contents;
  }

  std::filesystem::path dir_;

 private:
  // The station outlives the world, whose thread runs (and unwinds) it.
  std::optional<runtime::ProgramOutcome> outcome_;
  struct Run {
    std::unique_ptr<app::Station> station;
    std::unique_ptr<sim::World> world;
    ~Run() {
      world.reset();
      station.reset();
    }
  };

  struct Step {
    pc::Time at;  // after the run's start
    std::function<void(pc::Machine&)> action;
  };
  static constexpr pc::Time kEndMargin = 10 * pc::kSecond;
  std::vector<Step> script_;
  pc::Time script_end_ = 0;
  std::deque<pc::VideoMemory> snapshots_;
  std::unique_ptr<Run> run_;
  pc::Machine* machine_ = nullptr;
};

}  // namespace app_test
