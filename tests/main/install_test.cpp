// `cmake --install` into a temporary prefix: the programs, the help file and
// the manual pages land where GNUInstallDirs puts them, each program tells its
// version and options, the pages format without warnings, the installed
// station finds its help file in the installed share folder, and the systemd
// unit names the installed program. The Debian package (`cpack -G DEB`)
// carries the same, with its dependencies and the user the unit runs as.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using test_support::run;

// A file that cannot be opened gives an empty string, not an error, so a missing unit or sysusers
// file shows up as a failed search in the calling test.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shell's command -v exits with 0 when it can resolve the name, so the status answers the
// question and the printed path is ignored.
bool have(const std::string& program) { return run("command -v " + program).first == 0; }

struct Program {
  std::string name;
  std::string help_mentions;  // an option its --help must list
};

class Install : public ::testing::Test {
 protected:
  // googletest calls this once before the first test of the suite, so all tests share one
  // installation. The result is stored, not asserted here, and SetUp judges it before each test.
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time in separate folders. A folder
    // left behind under a reused id is cleared before installing.
    prefix_ = fs::temp_directory_path() / ("kestrel-install-" + std::to_string(::getpid()));
    fs::remove_all(prefix_);
    // The single quotes keep each path one shell word even if it contains spaces.
    const auto [status, output] =
        run(std::string("'") + CMAKE_COMMAND + "' --install '" + KESTREL_BUILD_DIR + "' --prefix '" +
            prefix_.string() + "'");
    install_status_ = status;
    install_output_ = output;
  }
  static void TearDownTestSuite() { fs::remove_all(prefix_); }

  // A fatal failure in SetUp makes googletest skip the test body, so a failed install is reported
  // with its own output and not as a string of missing files.
  void SetUp() override { ASSERT_EQ(install_status_, 0) << install_output_; }

  static std::vector<Program> programs() {
    std::vector<Program> p = {{"kestrel", "--phonebook"}, {"kestrel-modem", "--listen"}};
#ifdef KESTREL_SIM_INSTALLED
    p.push_back({"kestrel-sim", "--report"});
#endif
    return p;
  }

  // These are static because googletest builds a new fixture object for each test, while the
  // installation has to outlast them all.
  static fs::path prefix_;
  static int install_status_;
  static std::string install_output_;
};

fs::path Install::prefix_;
// Starting at -1 makes SetUp fail unless a run has really stored a status of 0.
int Install::install_status_ = -1;
std::string Install::install_output_;

TEST_F(Install, ProgramsAndManualPagesInTheirPlaces) {
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/kestrel/HELPER.HLP"));
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/doc/kestrel/examples/kestrel@.service"));
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const fs::path binary = prefix_ / "bin" / p.name;
    // ASSERT leaves the whole test, so a missing binary also ends the checks of the programs after
    // it in the list.
    ASSERT_TRUE(fs::is_regular_file(binary));
    EXPECT_EQ(::access(binary.c_str(), X_OK), 0);

    const auto [version_status, version] = run("'" + binary.string() + "' --version");
    EXPECT_EQ(version_status, 0);
    // The whole output is compared, so an extra line fails too. If KESTREL_VERSION were 1.2.3,
    // kestrel-modem would have to print "kestrel-modem 1.2.3" and one newline.
    EXPECT_EQ(version, p.name + " " + KESTREL_VERSION + "\n");
    const auto [help_status, help] = run("'" + binary.string() + "' --help");
    EXPECT_EQ(help_status, 0);
    EXPECT_NE(help.find(p.help_mentions), std::string::npos) << help;
    EXPECT_NE(help.find("--version"), std::string::npos) << help;

    const fs::path page = prefix_ / "share/man/man1" / (p.name + ".1");
    ASSERT_TRUE(fs::is_regular_file(page));
    // -ww turns on all groff warnings and -z drops the formatted page, so anything left in the
    // output is a diagnostic.
    const auto [man_status, warnings] = run("groff -man -Tutf8 -ww -z '" + page.string() + "'");
    EXPECT_EQ(man_status, 0);
    EXPECT_EQ(warnings, "");
  }
}

TEST_F(Install, InstalledStationFindsItsHelpFile) {
  // The station starts in a new folder without a help file of its own, so F1 has to reach the
  // installed copy. Being under the prefix, the folder goes away with it in TearDownTestSuite.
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
  // The help must have closed before F12 is sent, or the key would go to the help window and not
  // to the main screen.
  ASSERT_TRUE(tmux.wait_gone("MAIN MENU")) << tmux.capture();
  tmux.send_keys({"F12"});
  ASSERT_TRUE(tmux.wait_for_exit(std::chrono::seconds(30))) << tmux.capture();
}

TEST_F(Install, TheUnitNamesTheInstalledProgram) {
  const fs::path unit = prefix_ / "lib/systemd/system/kestrel@.service";
  const std::string text = read_text(unit);
  // The newlines at both ends pin the complete line. With the prefix /tmp/kestrel-install-42 it
  // must read ExecStart=/tmp/kestrel-install-42/bin/kestrel --headless --ready, so the path has to
  // follow the prefix given at install time.
  EXPECT_NE(text.find("\nExecStart=" + (prefix_ / "bin/kestrel").string() + " --headless --ready\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nUser=kestrel\n"), std::string::npos);
  EXPECT_EQ(read_text(prefix_ / "share/doc/kestrel/examples/kestrel@.service"), text);
  const std::string users = read_text(prefix_ / "lib/sysusers.d/kestrel.conf");
  // In sysusers.d syntax a u line creates the user and an m line adds it to a group, here dialout.
  EXPECT_NE(users.find("\nu kestrel "), std::string::npos) << users;
  EXPECT_NE(users.find("\nm kestrel dialout"), std::string::npos) << users;
  // The skip comes after the text checks, so those still count on a machine without systemd.
  if (!have("systemd-analyze")) GTEST_SKIP() << "no systemd-analyze to verify the unit with";
  // An instance of the template, as systemctl would start it.
  const fs::path instance = prefix_ / "kestrel@north.service";
  fs::copy_file(unit, instance, fs::copy_options::overwrite_existing);
  const auto [status, output] = run("systemd-analyze verify '" + instance.string() + "'");
  EXPECT_EQ(status, 0) << output;
}

// Builds the Debian package once for the suite and keeps its path, status and output in static
// members. The tests read the package with dpkg-deb and never install it.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kestrel-package-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // std::tie assigns the returned pair straight to the static members. -B makes cpack write into
    // dir_, where the search below expects the package.
    std::tie(status_, output_) = run(std::string("'") + CPACK_COMMAND + "' -G DEB --config '" + KESTREL_BUILD_DIR +
                                     "/CPackConfig.cmake' -B '" + dir_.string() + "'");
    // The iterator does not descend into subfolders, so a .deb in a working folder below dir_ is
    // not picked up.
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    ASSERT_EQ(status_, 0) << output_;
    // Catches a cpack that reports success but leaves no .deb at the top of dir_.
    ASSERT_FALSE(deb_.empty()) << output_;
  }
  static std::string deb() { return "'" + deb_.string() + "'"; }

  static fs::path dir_, deb_;
  static int status_;
  static std::string output_;
};
fs::path Package::dir_, Package::deb_;
int Package::status_ = -1;
std::string Package::output_;

TEST_F(Package, ControlFileDeclaresWhatItNeeds) {
  // Without field names, dpkg-deb -f prints all the control fields.
  const auto [status, control] = run("dpkg-deb -f " + deb());
  ASSERT_EQ(status, 0) << control;
  EXPECT_NE(control.find("Package: kestrel\n"), std::string::npos) << control;
  EXPECT_NE(control.find(std::string("Version: ") + KESTREL_VERSION + "\n"), std::string::npos) << control;
  // These are substring searches, so a version bound after a name, as in "libc6 (>= 2.34)", does
  // not matter.
  for (const char* dependency : {"systemd | adduser", "libsqlite3", "libncursesw6", "libc6"})
    EXPECT_NE(control.find(dependency), std::string::npos) << dependency << "\n" << control;
  // The user the unit runs as is made when the package is installed.
  const auto [info_status, info] = run("dpkg-deb -I " + deb() + " postinst");
  EXPECT_EQ(info_status, 0) << info;
  EXPECT_NE(info.find("systemd-sysusers kestrel.conf"), std::string::npos) << info;
}

TEST_F(Package, CarriesTheProgramsAndTheyRun) {
  const auto [status, contents] = run("dpkg-deb -c " + deb());
  ASSERT_EQ(status, 0) << contents;
  // The listing ends each regular file's line with its path. The added newline stops
  // ./usr/bin/kestrel from being matched by ./usr/bin/kestrel-modem.
  for (const char* file : {"./usr/bin/kestrel", "./usr/bin/kestrel-modem", "./usr/share/kestrel/HELPER.HLP",
                           "./usr/share/man/man1/kestrel.1", "./usr/lib/systemd/system/kestrel@.service",
                           "./usr/lib/sysusers.d/kestrel.conf"})
    EXPECT_NE(contents.find(std::string(file) + "\n"), std::string::npos) << file << "\n" << contents;

  const fs::path root = dir_ / "root";
  // -x unpacks the files without running the postinst or touching the system's package database.
  const auto [x_status, x_output] = run("dpkg-deb -x " + deb() + " '" + root.string() + "'");
  ASSERT_EQ(x_status, 0) << x_output;
  const auto [version_status, version] = run("'" + (root / "usr/bin/kestrel").string() + "' --version");
  EXPECT_EQ(version_status, 0);
  EXPECT_EQ(version, std::string("kestrel ") + KESTREL_VERSION + "\n");
  // The unit must name /usr/bin even though it is read from below root, since that is where an
  // installed package puts the program.
  EXPECT_NE(read_text(root / "usr/lib/systemd/system/kestrel@.service").find("\nExecStart=/usr/bin/kestrel "),
            std::string::npos);
}

}  // namespace
