#pragma once
// kestrel-sim run on a scenario written by the test, in a temporary
// directory: its exit status, what it said on standard error and its report.
//
//   const auto& r = sim("start = 2026-05-05T10:00:00\nduration = 5\n...");
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.report["stations"]["A"]["screen"][7], "...");
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace scenario_test {

struct SimResult {
  int status = -1;
  std::string errors;  // standard error
  nlohmann::json report;
};

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class KestrelSimTest : public ::testing::Test {
 protected:
  KestrelSimTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("kestrel-sim-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~KestrelSimTest() override { std::filesystem::remove_all(dir_); }

  // Runs kestrel-sim on `text` (written as `file`, which names it in
  // messages), the stations under `workdir` in the test's directory, with
  // `options` besides.
  SimResult sim(const std::string& text, const std::string& file = "test.toml", const std::string& workdir = "work",
                const std::string& options = "") {
    std::ofstream(dir_ / file, std::ios::binary) << text;
    return run_file(file, workdir, options);
  }
  // A scenario file by its name, absolute or relative to the test's directory.
  SimResult run_file(const std::filesystem::path& scenario, const std::string& workdir = "work",
                     const std::string& options = "") {
    const auto report = dir_ / "report.json", errors = dir_ / "stderr.txt";
    std::filesystem::remove(report);
    // From the test's directory, so that a relative scenario name is told as given.
    const std::string command = "cd '" + dir_.string() + "' && '" KESTREL_SIM_BINARY "' '" + scenario.string() +
                                "' --report report.json --workdir '" + workdir + "' " + options + " 2> stderr.txt";
    const int raw = std::system(command.c_str());
    SimResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.errors = read_text(errors);
    const std::string json = read_text(report);
    if (!json.empty()) r.report = nlohmann::json::parse(json);
    return r;
  }

  std::filesystem::path dir_;
};

// A scenario's world keys: 10:00 on 5 May 2026, `duration` seconds.
inline std::string world(double duration, int seed = 1) {
  std::ostringstream s;
  s << "start = 2026-05-05T10:00:00\nduration = " << duration << "\nseed = " << seed << "\n";
  return s.str();
}

// Whether any of the screen's rows holds `text`.
inline bool shows(const nlohmann::json& rows, const std::string& text) {
  for (const auto& row : rows)
    if (row.get<std::string>().find(text) != std::string::npos) return true;
  return false;
}

}  // namespace scenario_test
