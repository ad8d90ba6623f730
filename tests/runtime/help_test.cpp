/*
 * Tests the help screen on a simulated machine, and the lookup of help files and sections behind
 * it. A screen test queues its keystrokes first, then run() executes a program that names the help
 * file, opens a window and waits in accept(). Callbacks scheduled on the machine's clock copy the
 * screen between keystrokes, and the copies are examined after the run. The lookup tests call
 * locate() and section() directly, and the last test does so on the help file of the source tree.
 */
#include "runtime/help.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "runtime_fixture.h"

namespace runtime {
namespace {

using testing::RuntimeTest;
using HelpTest = RuntimeTest;

std::string whole_screen(const pc::VideoMemory& video) {
  std::string s;
  // The newline keeps a search from matching text that runs from one row into the next.
  for (int r = 0; r < pc::kScreenRows; ++r) s += video.row_text(r) + "\n";
  return s;
}

const WindowLayout kMenuWindow{.rows = 10, .columns = 30, .colours = {kWhite, kBlue}, .help_id = "MENU",
                               .border = true, .fields = {entry(2, 2, Picture::string(5))}};

std::string numbered_section(const std::string& id, int lines) {
  std::string s = "[" + id + "]\n";
  for (int i = 1; i <= lines; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST_F(HelpTest, F1ShowsTheSectionOfTheCurrentWindowScrollsAndEscLeaves) {
  // The wanted section stands between two others and after loose text, so showing too much at
  // either end is noticed. Its name is in small letters while the window's help_id is "MENU": case
  // must not matter.
  write_file(dir_ / "HELPER.HLP", "About this file\n[OTHER]\nnot this\n" + numbered_section("menu", 30) + "[NEXT]\nnor this\n");
  std::vector<std::string> seen;
  keys({key::F1});
  keys({key::Down, key::PgDn, key::PgDn, key::Home, key::Esc});
  type("ab");
  keys({key::Enter});
  run([&](Runtime& rt) {
    rt.help().name_file("HELPER.HLP");
    Window w(rt, kMenuWindow);
    // One copy for each of the six help keys, taken half a key gap after it: i = 2 falls at 2.5
    // gaps, after Down and before the first PgDn. So seen[i - 1] is the screen after key i.
    for (int i = 1; i <= 6; ++i)
      machine_.schedule(world_.now() + i * kKeyGap + kKeyGap / 2, [&] { seen.push_back(whole_screen(machine_.video())); });
    // Help opens and closes inside this one call; only the Enter after "ab" ends it.
    rt.keys().accept();
    EXPECT_EQ(rt.keys().field(), 1);
    EXPECT_EQ(rt.keys().key(), key::Enter);
    // The field at 2, 2 of the window appears 7 rows and 25 columns further on the screen. The
    // keys used in help left nothing in it.
    EXPECT_EQ(at(9, 27, 5), "ab   ");
  });
  // Stops here if a copy is missing, before the indexing below.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_NE(seen[0].find("line 1 "), std::string::npos);
  EXPECT_EQ(seen[0].find("not this"), std::string::npos);
  EXPECT_EQ(seen[0].find("About this file"), std::string::npos);
  EXPECT_EQ(seen[1].find("line 1 "), std::string::npos);  // Down: from line 2
  EXPECT_NE(seen[1].find("line 2 "), std::string::npos);
  EXPECT_NE(seen[3].find("line 30"), std::string::npos);  // PgDn twice: the end
  EXPECT_EQ(seen[3].find("nor this"), std::string::npos);
  EXPECT_NE(seen[4].find("line 1 "), std::string::npos);  // Home
  EXPECT_EQ(seen[5].find("line 1 "), std::string::npos);  // Esc: gone, the window as it was
}

TEST_F(HelpTest, MissingFileOrSectionShowsAShortMessage) {
  struct Case {
    std::string file;  // "" = no file
    std::string expect;
  };
  for (const Case& c : {Case{"", "Help file HELPER.HLP not found"}, Case{"[TABLE01]\nx\n", "No help for MENU"}}) {
    // Clears away the file of the case before; removing a missing file is no error.
    std::filesystem::remove(dir_ / "HELPER.HLP");
    if (!c.file.empty()) write_file(dir_ / "HELPER.HLP", c.file);
    std::string shown;
    keys({key::F1, key::Esc, key::Enter});
    run([&](Runtime& rt) {
      rt.help().name_file("HELPER.HLP");
      Window w(rt, kMenuWindow);
      // Falls after F1 and before Esc, while the message is up.
      machine_.schedule(world_.now() + kKeyGap + kKeyGap / 2, [&] { shown = whole_screen(machine_.video()); });
      rt.keys().accept();
    });
    EXPECT_NE(shown.find(c.expect), std::string::npos) << shown;
  }
}

// A help file that is no regular file is no help file, and is never waited
// on (a FIFO nobody writes) or read without end (a device).
TEST_F(HelpTest, AHelpFileThatIsNoRegularFileIsNotFound) {
  ASSERT_EQ(::mkfifo((dir_ / "FIFO.HLP").c_str(), 0600), 0);
  run([&](Runtime& rt) {
    for (const char* name : {"FIFO.HLP", "/dev/zero"}) {
      SCOPED_TRACE(name);
      rt.help().name_file(name);
      EXPECT_EQ(rt.help().locate(), std::nullopt);
      EXPECT_EQ(rt.help().section("MENU"), std::nullopt);
    }
  });
}

TEST_F(HelpTest, TheFileIsLookedForInTheStationDirectoryThenWhereTheProgramIsInstalled) {
  write_file(dir_ / "installed" / "HELPER.HLP", numbered_section("MENU", 1));
  run([&](Runtime& rt) {
    rt.help().name_file("HELPER.HLP");
    EXPECT_EQ(rt.help().locate(), dir_ / "installed" / "HELPER.HLP");
    write_file(dir_ / "HELPER.HLP", "[MENU]\nlocal\n");
    // The same Runtime finds the new file, so an earlier answer is not kept.
    EXPECT_EQ(rt.help().locate(), dir_ / "HELPER.HLP");
    // The section comes back without its header line.
    EXPECT_EQ(rt.help().section("menu"), std::vector<std::string>{"local"});
  });
}

// Three parent_path() steps lead from this source file through tests/runtime and tests to the
// root.
TEST(ShippedHelp, EveryScreenHasItsSection) {
  // The help file at the root of the source tree, as it is installed.
  const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  sim::World world(pc::CivilDate{2026, 1, 1}, pc::CivilTime{});
  pc::Machine& m = world.add_machine(source);
  ASSERT_TRUE(world.run_program(m, [&](pc::Machine& machine) {
    Runtime rt(machine.peripherals(), RuntimeOptions{{source}});
    rt.help().name_file("HELPER.HLP");
    for (const char* id : {"MENU", "MENU01", "TABLE01", "FORM01", "TIMER"}) {
      const auto lines = rt.help().section(id);
      // A failure here leaves only the lambda, so the ids after it go unchecked.
      ASSERT_TRUE(lines.has_value()) << id;
      EXPECT_GT(lines->size(), 5u) << id;
      for (const auto& line : *lines) EXPECT_LE(line.size(), 76u) << id << ": " << line;
    }
  }));
}

}  // namespace
}  // namespace runtime
