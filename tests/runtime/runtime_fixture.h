#pragma once
// A single-machine world for the run-time services: keys scripted in, video
// memory and the speaker log read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "pc/calendar.h"
#include "runtime/runtime.h"
#include "sim/world.h"
#include "support/test_directory.h"

namespace runtime::testing {

// A fresh directory for one test's station.
inline std::filesystem::path scratch_directory() {
  return test_support::fresh_test_directory("rt");
}

class RuntimeTest : public ::testing::Test {
 protected:
  static constexpr pc::Time kKeyGap = 20 * pc::kMillisecond;

  ~RuntimeTest() override { std::filesystem::remove_all(dir_); }

  // Keys typed one after another, from the start of the program.
  void keys(std::initializer_list<KeyCode> codes) { script_.insert(script_.end(), codes); }
  void type(std::string_view text) {
    for (char c : text) script_.push_back(static_cast<KeyCode>(static_cast<unsigned char>(c)));
  }

  // Runs `program` on the machine with the scripted keys; a program still
  // waiting when the time limit passes fails the test.
  void run(const std::function<void(Runtime&)>& program, RuntimeOptions options = {}) {
    if (options.install_directories.empty()) options.install_directories = {dir_ / "installed"};
    pc::Time at = world_.now();
    for (KeyCode k : script_) {
      at += kKeyGap;
      machine_.schedule(at, [this, k] { machine_.keyboard().push(k); });
    }
    script_.clear();
    const bool done = world_.run_program(machine_, [&](pc::Machine& m) {
      Runtime rt(m.peripherals(), options);
      program(rt);
    }, 120 * pc::kSecond);
    ASSERT_TRUE(done) << "the program was still waiting for keys";
  }

  // Screen row (1-25), or a part of it from a column (1-80).
  std::string row(int r) const { return machine_.video().row_text(r - 1); }
  std::string at(int r, int column, int width) const {
    return row(r).substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(width));
  }
  pc::Cell cell(int r, int column) const { return machine_.video().at(r - 1, column - 1); }
  std::uint8_t attribute(int r, int column) const { return cell(r, column).attribute; }
  static std::uint8_t colours(int fg, int bg) { return pc::Attribute::make(fg & 15, bg, fg >= kBlink); }
  const std::vector<pc::Tone>& tones() const { return machine_.speaker().log(); }

  void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  std::filesystem::path dir_ = scratch_directory();
  sim::World world_{pc::CivilDate{2026, 5, 4}, pc::CivilTime{10, 0, 0, 0}};
  pc::Machine& machine_ = world_.add_machine(dir_);
  std::vector<KeyCode> script_;
};

}  // namespace runtime::testing
