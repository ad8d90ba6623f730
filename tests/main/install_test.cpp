// `cmake --install` into a temporary prefix: the programs, the help file and
// the manual pages land where GNUInstallDirs puts them, each program tells its
// version and options, the pages format without warnings, and the installed
// station finds its help file in the installed share folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

// Runs `command` in the shell: its exit status and what it wrote (both streams).
std::pair<int, std::string> run(const std::string& command) {
  FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string output;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

struct Program {
  std::string name;
  std::string help_mentions;  // an option its --help must list
};

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = fs::temp_directory_path() / ("kestrel-install-" + std::to_string(::getpid()));
    fs::remove_all(prefix_);
    const auto [status, output] =
        run(std::string("'") + CMAKE_COMMAND + "' --install '" + KESTREL_BUILD_DIR + "' --prefix '" +
            prefix_.string() + "'");
    install_status_ = status;
    install_output_ = output;
  }
  static void TearDownTestSuite() { fs::remove_all(prefix_); }

  void SetUp() override { ASSERT_EQ(install_status_, 0) << install_output_; }

  static std::vector<Program> programs() {
    std::vector<Program> p = {{"kestrel", "--phonebook"}, {"kestrel-modem", "--listen"}};
#ifdef KESTREL_SIM_INSTALLED
    p.push_back({"kestrel-sim", "--report"});
#endif
    return p;
  }

  static fs::path prefix_;
  static int install_status_;
  static std::string install_output_;
};

fs::path Install::prefix_;
int Install::install_status_ = -1;
std::string Install::install_output_;

TEST_F(Install, ProgramsAndManualPagesInTheirPlaces) {
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/kestrel/HELPER.HLP"));
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/doc/kestrel/examples/kestrel@.service"));
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const fs::path binary = prefix_ / "bin" / p.name;
    ASSERT_TRUE(fs::is_regular_file(binary));
    EXPECT_EQ(::access(binary.c_str(), X_OK), 0);

    const auto [version_status, version] = run("'" + binary.string() + "' --version");
    EXPECT_EQ(version_status, 0);
    EXPECT_EQ(version, p.name + " " + KESTREL_VERSION + "\n");
    const auto [help_status, help] = run("'" + binary.string() + "' --help");
    EXPECT_EQ(help_status, 0);
    EXPECT_NE(help.find(p.help_mentions), std::string::npos) << help;
    EXPECT_NE(help.find("--version"), std::string::npos) << help;

    const fs::path page = prefix_ / "share/man/man1" / (p.name + ".1");
    ASSERT_TRUE(fs::is_regular_file(page));
    const auto [man_status, warnings] = run("groff -man -Tutf8 -ww -z '" + page.string() + "'");
    EXPECT_EQ(man_status, 0);
    EXPECT_EQ(warnings, "");
  }
}

TEST_F(Install, InstalledStationFindsItsHelpFile) {
  const fs::path station = prefix_ / "station";
  fs::create_directories(station);
  test_support::Tmux tmux(station, "'" + (prefix_ / "bin/kestrel").string() + "'");
  ASSERT_TRUE(tmux.wait_for("Kestrel File Transfer Program")) << tmux.capture();
  tmux.send_keys({"F1"});
  ASSERT_TRUE(tmux.wait_for("MAIN MENU")) << tmux.capture();
  // Quit as an operator would and wait for the end, so that the suite's
  // clean-up does not race the station closing its files (the exit procedure
  // takes some seconds on a port nothing has programmed).
  tmux.send_keys({"Escape"});
  ASSERT_TRUE(tmux.wait_gone("MAIN MENU")) << tmux.capture();
  tmux.send_keys({"F12"});
  ASSERT_TRUE(tmux.wait_for_exit(std::chrono::seconds(30))) << tmux.capture();
}

}  // namespace
