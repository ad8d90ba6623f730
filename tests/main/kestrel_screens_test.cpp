// The real kestrel in tmux (80x25): a destination, the settings record and a
// queue entry entered through the record screens are there again when the
// station is started anew.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/test_directory.h"
#include "support/tmux.h"

namespace {

using test_support::Tmux;

// Quitting runs CLOSEP: its closing page lasts about 5 seconds.
constexpr std::chrono::seconds kClosing{30};

// Both stations of a test run in the same dir_, which start() leaves alone, so whatever the second
// one shows was read back from what the first one stored there.
class KestrelScreens : public ::testing::Test {
 protected:
  KestrelScreens() : dir_(test_support::fresh_test_directory("screens")) {}
  ~KestrelScreens() override {
    // Members are destroyed after this body, so without the reset the folder would be removed
    // while the tmux session still used it.
    tmux_.reset();
    std::filesystem::remove_all(dir_);
  }

  Tmux& start() {
    // The old session goes before the new one is built; assignment alone would have both alive for
    // a moment. A reference returned by an earlier start() is dangling from here on.
    tmux_.reset();
    tmux_ = std::make_unique<Tmux>(dir_, KESTREL_BINARY);
    return *tmux_;
  }
  bool shows(const std::string& text) { return tmux_->capture().find(text) != std::string::npos; }
  bool gone(const std::string& text) { return tmux_->wait_gone(text); }
  // The screen line that holds `text`, "" if none.
  std::string line_with(const std::string& text) {
    // One capture serves both the search and the cut, so a redraw in between cannot shift the
    // positions.
    const std::string screen = tmux_->capture();
    const std::size_t at = screen.find(text);
    if (at == std::string::npos) return "";
    // With the screen "ab\ncd BRANCH\nef" the text is at 6 and the newline before it at 2, so the
    // line begins at 3. No newline before the text means it is on the first line, which begins at
    // 0.
    const std::size_t begin = screen.rfind('\n', at) == std::string::npos ? 0 : screen.rfind('\n', at) + 1;
    // On a last line without a newline the length becomes huge, and substr cuts it off at the end
    // of the screen.
    return screen.substr(begin, screen.find('\n', at) - begin);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Tmux> tmux_;
};

TEST_F(KestrelScreens, WhatTheScreensEnterIsThereAfterARestart) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // station starts.
  std::ofstream(dir_ / "send.txt") << "to be sent\n";
  Tmux& tmux = start();
  ASSERT_TRUE(tmux.wait_for("Kestrel File Transfer Program")) << tmux.capture();
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Parameter Setup")) << tmux.capture();

  // "Call Back Numbers": the table is empty, so the form opens at once.
  tmux.send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Destination Form")) << tmux.capture();
  tmux.send_text("BRANCH");
  tmux.send_keys({"Enter"});
  tmux.send_text("5551234");
  tmux.send_keys({"Enter", "Enter", "Enter"});
  tmux.send_text("3");
  tmux.send_keys({"Enter"});
  // The form itself shows the typed BRANCH, so it must be gone before finding that name proves
  // there is a row in the table.
  ASSERT_TRUE(gone("Destination Form")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("BRANCH")) << tmux.capture();
  EXPECT_NE(line_with("BRANCH").find("5551234"), std::string::npos) << tmux.capture();
  tmux.send_keys({"Escape"});
  ASSERT_TRUE(gone("Call Back Destinations")) << tmux.capture();

  // "Standard Settings": the first record.
  tmux.send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("R NUM")) << tmux.capture();
  tmux.send_keys({"Enter", "Enter", "Enter", "Enter"});  // port 1, 2400, DT, Yes
  tmux.send_text("ATZ");
  tmux.send_keys({"Enter"});
  tmux.send_text("in");
  tmux.send_keys({"Enter"});
  tmux.send_text("HOME");
  tmux.send_keys({"Enter"});
  tmux.send_text("1024");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(gone("R NUM")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("2400   DT")) << tmux.capture();
  tmux.send_keys({"Escape"});
  ASSERT_TRUE(gone("Num Port BAUD Prefix Mode")) << tmux.capture();

  // "Files to Send": an entry for BRANCH, picked from the destinations.
  tmux.send_keys({"Up", "Up", "Up", "Enter"});
  ASSERT_TRUE(tmux.wait_for("List Form")) << tmux.capture();
  tmux.send_text("05/05/2026");
  tmux.send_keys({"Enter"});
  tmux.send_text("10:30");
  tmux.send_keys({"Enter"});
  // The destination list opens by itself after the time, and Enter takes BRANCH, the one row in
  // it.
  ASSERT_TRUE(tmux.wait_for("Call Back Destinations")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(gone("Call Back Destinations")) << tmux.capture();
  tmux.send_keys({"Enter"});  // "Open"
  tmux.send_text("send.txt");
  tmux.send_keys({"Enter"});
  // As with BRANCH, the file name was also visible in the form, so the form has to close first.
  ASSERT_TRUE(gone("List Form")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("send.txt")) << tmux.capture();
  tmux.send_keys({"Escape"});
  ASSERT_TRUE(gone("Enter to Change")) << tmux.capture();

  tmux.send_text("q");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(gone("Parameter Setup")) << tmux.capture();
  tmux.send_text("q");
  tmux.send_keys({"Enter"});
  // The first station must have ended by itself before the next start, so that the restart reads
  // what a normal quit leaves behind.
  ASSERT_TRUE(tmux.wait_for_exit(kClosing)) << tmux.capture();

  // Started again: all three are there.
  Tmux& again = start();
  ASSERT_TRUE(again.wait_for("Kestrel File Transfer Program")) << again.capture();
  again.send_keys({"Down", "Enter"});
  ASSERT_TRUE(again.wait_for("Parameter Setup")) << again.capture();
  // The new station's menu begins at item 0 again, so one step down reaches "Files to Send".
  again.send_keys({"Down", "Enter"});
  ASSERT_TRUE(again.wait_for("send.txt")) << again.capture();
  const std::string entry = line_with("send.txt");
  // The O stands for the "Open" accepted with Enter in the form.
  EXPECT_NE(entry.find("05/05/2026 10:30 O send.txt"), std::string::npos) << entry;
  EXPECT_NE(entry.find("BRANCH"), std::string::npos) << entry;
  again.send_keys({"Escape"});
  ASSERT_TRUE(gone("Enter to Change")) << again.capture();
  again.send_keys({"Down", "Enter"});
  ASSERT_TRUE(again.wait_for("Call Back Destinations")) << again.capture();
  ASSERT_TRUE(again.wait_for("BRANCH")) << again.capture();  // the rows may come a frame after the title
  const std::string destination = line_with("BRANCH");
  EXPECT_NE(destination.find("   1 5551234"), std::string::npos) << destination;
  again.send_keys({"Escape"});
  ASSERT_TRUE(gone("Call Back Destinations")) << again.capture();
  again.send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(again.wait_for("Num Port BAUD Prefix Mode")) << again.capture();
  ASSERT_TRUE(again.wait_for("2400   DT")) << again.capture();
  // Under the headings this reads record 1, port 1, 2400 baud, prefix DT and Y for the Yes
  // accepted earlier.
  EXPECT_NE(line_with("2400").find(" 1  1   2400   DT    Y"), std::string::npos) << again.capture();
  // One Ctrl-Esc each for the settings table, the parameter menu and the main menu, so this run
  // ends without using the Quit items.
  again.send_keys({"C-Escape", "C-Escape", "C-Escape"});
  ASSERT_TRUE(again.wait_for_exit(kClosing)) << again.capture();
}

}  // namespace
