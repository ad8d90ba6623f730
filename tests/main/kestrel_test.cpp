// The real kestrel in tmux (80x25), in an empty station directory: the menus
// and the modem times screen as a person sees them, the ways it ends, the
// terminal given back each time, and a second copy in the same directory
// refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/test_directory.h"
#include "support/tmux.h"

namespace {

using test_support::Tmux;

const std::string kKestrel = KESTREL_BINARY;

std::vector<std::string> lines(const std::string& screen) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(screen.substr(start, nl - start));
  return out;
}

// The column (from 0) at which `text` starts on a screen line, counted in
// characters as the terminal shows them (the line is UTF-8); -1 if absent.
long column_of(const std::string& line, const std::string& text) {
  const std::size_t at = line.find(text);
  if (at == std::string::npos) return -1;
  long column = 0;
  for (std::size_t i = 0; i < at; ++i) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return column;
}

class Kestrel : public ::testing::Test {
 protected:
  Kestrel() : dir_(test_support::fresh_test_directory("main")) {}
  ~Kestrel() override {
    tmux_.reset();
    std::filesystem::remove_all(dir_);
  }

  // kestrel under a shell that notes its process id, then reports how it
  // ended and what it left the terminal like, then echoes what is typed.
  Tmux& start() {
    const std::string command = "sh -c 'sh -c \"echo \\$\\$ > kestrel.pid; exec " + kKestrel +
                                "\"; echo \"kestrel exited $?\"; "
                                "stty -a | tr \" ;\" \"\\n\\n\" | grep -x -e isig -e icanon -e echo | tr \"\\n\" \" \"; "
                                "echo modes; exec cat -v'";
    tmux_ = std::make_unique<Tmux>(dir_, command);
    return *tmux_;
  }

  pid_t kestrel_pid() {
    std::ifstream in(dir_ / "kestrel.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // After kestrel has ended: its exit status, a cooked terminal, extended keys off.
  void expect_terminal_given_back(int status = 0) {
    // CLOSEP's closing page lasts about 5 seconds, some 11 on a port nothing has programmed.
    ASSERT_TRUE(tmux_->wait_for("modes", std::chrono::seconds(30))) << tmux_->capture();
    const std::string screen = tmux_->capture();
    EXPECT_NE(screen.find("kestrel exited " + std::to_string(status)), std::string::npos) << screen;
    EXPECT_NE(screen.find("isig icanon echo modes"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Kestrel File Transfer Program"), std::string::npos) << screen;
    tmux_->send_keys({"C-Enter"});  // with extended keys still on it would arrive as CSI 27;5;13~
    tmux_->send_text("done");
    ASSERT_TRUE(tmux_->wait_for("done")) << tmux_->capture();
    EXPECT_EQ(tmux_->capture().find("27;5;13"), std::string::npos) << tmux_->capture();
  }

  // kestrel with `arguments` in the station directory, outside tmux, with no
  // terminal: its exit status (124 if it was still running after 20 s) and
  // what it wrote.
  std::pair<int, std::string> run_here(const std::string& arguments) {
    return test_support::run("cd '" + dir_.string() + "' && timeout 20 '" + kKestrel + "' " + arguments);
  }

  bool gone(const std::string& text) { return tmux_->wait_gone(text); }

  std::filesystem::path dir_;
  std::unique_ptr<Tmux> tmux_;
};

TEST_F(Kestrel, ParameterMenuModemTimesAndQuit) {
  Tmux& tmux = start();
  ASSERT_TRUE(tmux.wait_for_settled("Kestrel File Transfer Program")) << tmux.capture();
  auto screen = lines(tmux.capture());
  ASSERT_GE(screen.size(), 20u);
  EXPECT_EQ(screen[5], std::string(15, ' ') + "\u2554" + [] {
    std::string s;
    for (int i = 0; i < 48; ++i) s += "\u2550";
    return s;
  }() + "\u2557");
  EXPECT_EQ(column_of(screen[7], "Kestrel File Transfer Program"), 25);
  EXPECT_EQ(column_of(screen[10], "Standby for Function"), 30);
  EXPECT_EQ(column_of(screen[12], "Set Parameters"), 33);
  EXPECT_EQ(column_of(screen[14], "Quit"), 38);
  for (const char* file : {"LIST.DAT", "DEST.DAT", "SETTINGS.DAT"})
    EXPECT_TRUE(std::filesystem::exists(dir_ / file)) << file;

  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for_settled("Parameter Setup")) << tmux.capture();
  screen = lines(tmux.capture());
  EXPECT_EQ(column_of(screen[15], "Modem Times"), 35);

  tmux.send_text("m");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_settled("MODEM ON & OFF TIMES")) << tmux.capture();
  screen = lines(tmux.capture());
  EXPECT_EQ(column_of(screen[7], "MODEM ON & OFF TIMES"), 30);
  const std::regex today(R"(On day :\d\d/\d\d/\d{4})");
  const auto shows_today = [&] {
    const auto now = lines(tmux.capture());
    return now.size() > 9 && std::regex_search(now[9], today);
  };
  EXPECT_TRUE(tmux.wait_until(shows_today, std::chrono::seconds(10)))
      << tmux.capture();
  EXPECT_EQ(column_of(screen[15], "Confirm"), 36);

  // On day as it is; an empty on time clears the period and goes to Confirm.
  tmux.send_keys({"Enter", "Enter"});
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(gone("MODEM ON & OFF TIMES")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Parameter Setup"), std::string::npos) << tmux.capture();

  tmux.send_text("q");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(gone("Parameter Setup")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Standby for Function"), std::string::npos) << tmux.capture();

  tmux.send_text("q");
  tmux.send_keys({"Enter"});
  expect_terminal_given_back();
}

TEST_F(Kestrel, ModemTimesHelpSaysWhatCtrlEnterDoes) {
  Tmux& tmux = start();
  ASSERT_TRUE(tmux.wait_for("Kestrel File Transfer Program")) << tmux.capture();
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Parameter Setup")) << tmux.capture();
  tmux.send_text("m");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("MODEM ON & OFF TIMES")) << tmux.capture();
  tmux.send_keys({"Enter"});  // to the on time: a period of today's
  tmux.send_text("08:00:00");
  tmux.send_keys({"Enter", "Enter"});
  tmux.send_text("09:00:00");

  tmux.send_keys({"F1"});
  ASSERT_TRUE(tmux.wait_for(" Help ")) << tmux.capture();
  tmux.send_keys({"End"});
  ASSERT_TRUE(tmux.wait_for("Ctrl-Enter")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("the screen closes at once"), std::string::npos) << tmux.capture();
  tmux.send_keys({"Escape"});
  ASSERT_TRUE(gone(" Help ")) << tmux.capture();

  // And so it does, with valid values: no stop at Confirm.
  tmux.send_keys({"C-Enter"});
  ASSERT_TRUE(gone("MODEM ON & OFF TIMES")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Parameter Setup"), std::string::npos) << tmux.capture();
  tmux.send_keys({"C-Escape", "C-Escape"});
  expect_terminal_given_back();
}

TEST_F(Kestrel, FunctionMenuClosesThePortAndGoesBack) {
  Tmux& tmux = start();
  ASSERT_TRUE(tmux.wait_for("Kestrel File Transfer Program")) << tmux.capture();
  tmux.send_keys({"Enter"});  // Standby for Function
  ASSERT_TRUE(tmux.wait_for_settled("Function Menu")) << tmux.capture();
  auto screen = lines(tmux.capture());
  ASSERT_GE(screen.size(), 25u);
  const std::string double_line = [] {
    std::string s;
    for (int i = 0; i < 78; ++i) s += "\u2550";
    return s;
  }();
  EXPECT_EQ(screen[0], "\u2554" + double_line + "\u2557");
  EXPECT_EQ(column_of(screen[1], "Function Menu"), 34);
  EXPECT_EQ(screen[2], "\u2560" + double_line + "\u2563");
  EXPECT_EQ(column_of(screen[6], "Go to Ready State"), 32);
  EXPECT_EQ(column_of(screen[8], "Close Comm Port"), 33);
  EXPECT_EQ(column_of(screen[10], "Initialize Modem"), 32);
  EXPECT_EQ(column_of(screen[13], "Quit"), 38);
  EXPECT_EQ(screen[24], "\u255a" + double_line + "\u255d");

  // No settings record yet: the stop box, and Enter goes back to the menu.
  tmux.send_text("i");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("SETTINGS RECORD NOT FOUND")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(gone("SETTINGS RECORD NOT FOUND")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Function Menu"), std::string::npos) << tmux.capture();

  // Close Comm Port twice: the closing page, then the menu again each time.
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE(time);
    tmux.send_text("c");
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("C L O S I N G   C O M M   P O R T")) << tmux.capture();
    ASSERT_TRUE(tmux.wait_for("O:AT H0 S0=0", std::chrono::seconds(15))) << tmux.capture();
    ASSERT_TRUE(gone("C L O S I N G")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("Function Menu"), std::string::npos) << tmux.capture();
  }

  // Quit, and Ctrl-Esc, go back to the main menu.
  tmux.send_text("q");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(gone("Function Menu")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Standby for Function"), std::string::npos) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("Function Menu")) << tmux.capture();
  tmux.send_keys({"C-Escape"});
  ASSERT_TRUE(gone("Function Menu")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Standby for Function"), std::string::npos) << tmux.capture();

  // Quit the program: the closing page once more, then the terminal is back.
  tmux.send_text("q");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("C L O S I N G")) << tmux.capture();
  expect_terminal_given_back();
}

TEST_F(Kestrel, TerminationSignalsEndItAndGiveTheTerminalBack) {
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    Tmux& tmux = start();
    ASSERT_TRUE(tmux.wait_for("Kestrel File Transfer Program")) << tmux.capture();
    tmux.send_keys({"Down", "Enter"});
    ASSERT_TRUE(tmux.wait_for("Parameter Setup")) << tmux.capture();
    ASSERT_EQ(::kill(kestrel_pid(), signal), 0);
    expect_terminal_given_back();
  }
}

TEST_F(Kestrel, SecondCopyInTheSameDirectoryIsRefused) {
  Tmux& tmux = start();
  ASSERT_TRUE(tmux.wait_for("Kestrel File Transfer Program")) << tmux.capture();

  const auto [status, output] = run_here("");
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("a station is already running in " + dir_.string()), std::string::npos) << output;

  // The first one is untouched and still answers.
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Parameter Setup")) << tmux.capture();
  tmux.send_keys({"C-Escape", "C-Escape"});
  expect_terminal_given_back();
}

TEST_F(Kestrel, AStartThatCannotGoOnEndsWithAFailingStatus) {
  std::ofstream(dir_ / "LIST.DAT", std::ios::binary) << std::string(4096, 'x');
  Tmux& tmux = start();
  ASSERT_TRUE(tmux.wait_for("Cannot Open LIST - Error: NOT A DATA FILE")) << tmux.capture();
  tmux.send_keys({"Escape"});
  expect_terminal_given_back(1);
}

TEST_F(Kestrel, WithoutATerminalItSaysSoAndEnds) {
  const auto [status, output] = run_here("");
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("kestrel: needs a terminal"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "LIST.DAT"));
}

TEST_F(Kestrel, BadMachineFileIsToldBeforeAnythingStarts) {
  std::ofstream(dir_ / "kestrel.machine") << "com1 toaster\n";
  const auto [status, output] = run_here("");
  EXPECT_EQ(status, 2);
  EXPECT_NE(output.find("kestrel.machine:1: "), std::string::npos) << output;
  EXPECT_NE(output.find("usage: kestrel"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "LIST.DAT"));
}

// The options as CLI11 reads them: --help tells them all and starts nothing;
// an unknown option or one without its value is exit status 2 with the usage.
TEST_F(Kestrel, HelpAndBadOptionsStartNothing) {
  struct Case {
    const char* arguments;
    int status;
    const char* told;
  };
  for (const Case& c : {Case{"--help", 0, "--phonebook FILE"}, Case{"--version", 0, "kestrel " KESTREL_VERSION "\n"},
                        Case{"--bogus", 2, "usage: kestrel"},
                        Case{"--com1", 2, "usage: kestrel"}, Case{"--com1 fax", 2, "--com1: "}}) {
    const auto [status, output] = run_here(c.arguments);
    EXPECT_EQ(status, c.status) << c.arguments;
    EXPECT_NE(output.find(c.told), std::string::npos) << c.arguments << ": " << output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "LIST.DAT"));
}

#ifdef KESTREL_MODEM
TEST(KestrelModemOptions, HelpAndBadOptions) {
  struct Case {
    const char* arguments;
    int status;
    const char* told;
  };
  for (const Case& c : {Case{"--help", 0, "--listen HOST:PORT"},
                        Case{"--version", 0, "kestrel-modem " KESTREL_VERSION "\n"},
                        Case{"--bogus", 2, "usage: kestrel-modem"},
                        Case{"--listen", 2, "usage: kestrel-modem"}, Case{"--listen nowhere", 2, "not a HOST:PORT"}}) {
    const auto [status, output] = test_support::run(std::string("'") + KESTREL_MODEM + "' " + c.arguments);
    EXPECT_EQ(status, c.status) << c.arguments;
    EXPECT_NE(output.find(c.told), std::string::npos) << c.arguments << ": " << output;
  }
}
#endif

}  // namespace
