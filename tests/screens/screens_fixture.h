#pragma once
// The record screens on a simulated machine: the program state and the
// subsystems below the screens, built as the station builds them, in a
// temporary station directory with the three data files open. A test seeds
// the files, scripts keys (one every 100 ms of virtual time) with snapshots of
// the screen in between, runs one procedure, and reads the files back.
//
//   add_destination("BRANCH", 3);
//   key(pc::key::Ins);  type("NEW");  key(pc::key::Enter); ...
//   const auto& table = snapshot();
//   ASSERT_TRUE(run([](screens::Screens& s) { s.DSTTBL(); }));
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/program_state.h"
#include "pc/calendar.h"
#include "pc/machine.h"
#include "pc/video_memory.h"
#include "runtime/runtime.h"
#include "screens/screens.h"
#include "sim/world.h"
#include "station/station_control.h"
#include "support/screen_cells.h"
#include "support/test_directory.h"
#include "wire/line.h"

namespace screens_test {

inline constexpr pc::CivilDate kToday{2026, 5, 5};
inline constexpr pc::CivilTime kNow{10, 0, 0, 0};
inline constexpr pc::Time kStep = 100 * pc::kMillisecond;

using test_support::attribute_at;
using test_support::clipped;
using test_support::colour;
using test_support::shows;
using test_support::text_at;

// The part of the program a screen needs, in the station's order of building.
struct Program {
  Program(pc::Machine& machine, const std::filesystem::path& dir)
      : rt(machine.peripherals(), runtime::RuntimeOptions{{dir}}),
        state(rt, machine),
        line(state),
        control(state, line),
        screens(state) {}
  runtime::Runtime rt;
  data::ProgramState state;
  wire::Line line;
  station::StationControl control;
  screens::Screens screens;
};

class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() : dir_(test_support::fresh_test_directory("screens")) {}
  ~ScreensTest() override {
    run_.reset();
    std::filesystem::remove_all(dir_);
  }

  // --- What the files hold when the procedure starts ----------------------------
  void add_entry(std::int32_t date, std::int32_t time, std::uint8_t dest, char status, std::string_view name) {
    seeds_.push_back([=, name = std::string(name)](data::ProgramState& s) {
      s.LIST.clear();
      s.LIS.DATE = date;
      s.LIS.TIME = time;
      s.LIS.DEST = dest;
      s.LIS.STATUS = std::string_view(&status, 1);
      s.LIS.FILE_NAME = name;
      s.LIST.add();
      ASSERT_TRUE(s.rt.error().ok()) << s.rt.error().text();
    });
  }
  void add_destination(std::string_view name, std::int16_t id, std::uint8_t errors = 0, std::uint8_t retry = 3,
                       std::string_view phone = "5551000") {
    seeds_.push_back([=, name = std::string(name), phone = std::string(phone)](data::ProgramState& s) {
      s.DEST.clear();
      s.DES.DESTINATION = name;
      s.DES.ID = id;
      s.DES.PHONE = phone;
      s.DES.BAUD = "2400";
      s.DES.ERR_CNT = errors;
      s.DES.RETRY = retry;
      s.DEST.add();
      ASSERT_TRUE(s.rt.error().ok()) << s.rt.error().text();
    });
  }
  void add_settings(std::uint8_t number) {
    seeds_.push_back([=](data::ProgramState& s) {
      s.SETTINGS.clear();
      s.SET.R_NUM = number;
      s.SET.PORT = "1";
      s.SET.BAUD = "2400";
      s.SET.DIALPREFIX = "DT";
      s.SET.CALLBACK = "Y";
      s.SET.INITSTRING = "ATZ";
      s.SET.RECVDIR = "in";
      s.SET.STATION_ID = "HOME";
      s.SET.SEND_SIZE = 1024;
      s.SETTINGS.add();
      ASSERT_TRUE(s.rt.error().ok()) << s.rt.error().text();
    });
  }
  // Anything else done to the state before the procedure starts.
  void seed(std::function<void(data::ProgramState&)> action) { seeds_.push_back(std::move(action)); }
  void write_file(const std::string& name, const std::string& contents = "data") {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }

  // --- The script of the run -----------------------------------------------------
  void key(pc::KeyCode k) {
    script_.push_back([k](pc::Machine& m) { m.keyboard().push(k); });
  }
  void keys(std::initializer_list<pc::KeyCode> ks) {
    for (pc::KeyCode k : ks) key(k);
  }
  void type(std::string_view text) {
    for (char c : text) key(static_cast<pc::KeyCode>(static_cast<unsigned char>(c)));
  }
  // Keys that arrive together, as a burst of typing.
  void burst(std::string_view text) {
    std::string t(text);
    script_.push_back([t](pc::Machine& m) {
      for (char c : t) m.keyboard().push(static_cast<pc::KeyCode>(static_cast<unsigned char>(c)));
    });
  }
  // One step of the script with nothing done (a tone lasts longer than a step).
  void pause() {
    script_.push_back([](pc::Machine&) {});
  }
  // Done on the machine's thread at this point of the script.
  void step(std::function<void(pc::Machine&)> action) { script_.push_back(std::move(action)); }
  const pc::VideoMemory& snapshot() {
    pc::VideoMemory& shot = snapshots_.emplace_back();
    script_.push_back([&shot](pc::Machine& m) { shot = m.video(); });
    return shot;
  }

  // Opens (or creates) the three files, seeds them and runs `procedure` while
  // the script plays. True when it returned before the script's end plus a
  // margin.
  bool run(std::function<void(screens::Screens&)> procedure) {
    run_.reset();
    run_ = std::make_unique<Run>();
    run_->world = std::make_unique<sim::World>(kToday, kNow);
    pc::Machine& machine = run_->world->add_machine(dir_);
    run_->program = std::make_unique<Program>(machine, dir_);
    const pc::Time start = run_->world->now();
    for (std::size_t i = 0; i < script_.size(); ++i)
      machine.schedule(start + static_cast<pc::Time>(i + 1) * kStep, [&machine, s = script_[i]] { s(machine); });
    const pc::Time limit = static_cast<pc::Time>(script_.size() + 20) * kStep;
    script_.clear();
    machine_ = &machine;
    Program& p = *run_->program;
    auto seeds = std::move(seeds_);
    seeds_.clear();
    return run_->world->run_program(
        machine,
        [&p, &seeds, procedure](pc::Machine&) {
          runtime::run_program(p.rt, [&] {
            for (runtime::KeyedFile* f : {&p.state.LIST, &p.state.DEST, &p.state.SETTINGS}) {
              f->open();
              if (p.rt.error().code() == runtime::error::kFileNotFound) f->create();
              ASSERT_TRUE(p.rt.error().ok()) << p.rt.error().text();
            }
            for (auto& s : seeds) s(p.state);
            procedure(p.screens);
          });
        },
        limit);
  }

  data::ProgramState& state() { return run_->program->state; }
  // The program of the last run gone, its files closed.
  void end_run() { run_.reset(); }
  pc::Machine& machine() { return *machine_; }
  std::size_t beeps() const {
    std::size_t n = 0;
    for (const auto& t : machine_->speaker().log()) n += (t.hz == 150 && t.hundredths == 16) ? 1 : 0;
    return n;
  }

  // After the run: the queue as "mm/dd/yyyy hh:mm D S name" in key order,
  // the destinations as "NAME ID ERR_CNT" in name order.
  std::vector<std::string> queue() {
    data::ProgramState& s = state();
    std::vector<std::string> out;
    s.LIST.set_to_start(data::LIS_KEY);
    while (!s.LIST.at_end()) {
      s.LIST.next();
      out.push_back(runtime::format(s.LIS.DATE, runtime::Picture::date()) + " " +
                    runtime::format(s.LIS.TIME, runtime::Picture::time()) + " " + std::to_string(s.LIS.DEST) + " " +
                    std::string(s.LIS.STATUS.view()) + " " + std::string(s.LIS.FILE_NAME.clip()));
    }
    return out;
  }
  std::vector<std::string> destinations() {
    data::ProgramState& s = state();
    std::vector<std::string> out;
    s.DEST.set_to_start(data::DES_PRIMARY);
    while (!s.DEST.at_end()) {
      s.DEST.next();
      out.push_back(std::string(s.DES.DESTINATION.clip()) + " " + std::to_string(std::int16_t{s.DES.ID}) + " " +
                    std::to_string(s.DES.ERR_CNT));
    }
    return out;
  }

  std::filesystem::path dir_;

 private:
  struct Run {
    std::unique_ptr<Program> program;
    std::unique_ptr<sim::World> world;
    ~Run() {
      world.reset();
      program.reset();
    }
  };

  std::vector<std::function<void(data::ProgramState&)>> seeds_;
  std::vector<std::function<void(pc::Machine&)>> script_;
  std::deque<pc::VideoMemory> snapshots_;
  std::unique_ptr<Run> run_;
  pc::Machine* machine_ = nullptr;
};

}  // namespace screens_test
