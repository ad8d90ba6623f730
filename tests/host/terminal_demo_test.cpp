// The terminal demo in tmux (80x25, extended keys on): the glyphs and colours
// of video memory arrive on the terminal, every key of the key table arrives
// decoded, what the program writes shows while it works between poll points,
// a too-small terminal gets its message, and the terminal is put
// back however the program ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "pc/cp437.h"
#include "pc/keyboard.h"
#include "support/tmux.h"

namespace {

namespace k = pc::key;
using test_support::Tmux;

const std::string kDemo = KESTREL_TERMINAL_DEMO;
constexpr int kGlyphTop = 1;   // as the demo lays out its screen
constexpr int kColourTop = 1, kColourLeft = 38;
constexpr int kKeyRow = 12;

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

struct Shown {
  int foreground = 7;  // PC colours; the terminal's default is light grey on black
  int background = 0;
  bool blink = false;
  bool bold = false;
};

// The colours of each cell of a screen captured with its SGR sequences
// (capture-pane -e), as PC colour numbers.
std::vector<std::vector<Shown>> coloured_cells(const std::string& screen) {
  constexpr int kPcOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // SGR colour to PC colour
  std::vector<std::vector<Shown>> rows(1);
  Shown state;
  for (std::size_t i = 0; i < screen.size();) {
    const unsigned char c = static_cast<unsigned char>(screen[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1b && i + 1 < screen.size() && screen[i + 1] == '[') {
      const std::size_t end = screen.find('m', i);
      std::string params = screen.substr(i + 2, end - i - 2);
      i = end + 1;
      std::size_t pos = 0;
      do {
        const std::size_t semi = params.find(';', pos);
        const int p = std::atoi(params.substr(pos, semi - pos).c_str());
        pos = semi == std::string::npos ? semi : semi + 1;
        if (p == 0) state = Shown{};
        else if (p == 5) state.blink = true;
        else if (p == 25) state.blink = false;
        else if (p == 1) state.bold = true;
        else if (p == 22) state.bold = false;
        else if (p >= 30 && p <= 37) state.foreground = kPcOf[p - 30];
        else if (p >= 90 && p <= 97) state.foreground = kPcOf[p - 90] + 8;
        else if (p == 39) state.foreground = 7;
        else if (p >= 40 && p <= 47) state.background = kPcOf[p - 40];
        else if (p == 49) state.background = 0;
      } while (pos != std::string::npos);
    } else {
      rows.back().push_back(state);
      ++i;
      while (i < screen.size() && (static_cast<unsigned char>(screen[i]) & 0xC0) == 0x80) ++i;  // UTF-8 tail
    }
  }
  return rows;
}

std::vector<std::string> lines(const std::string& screen) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(screen.substr(start, nl - start));
  return out;
}

class TerminalDemo : public ::testing::Test {
 protected:
  TerminalDemo() : dir_(make_dir()) {}
  ~TerminalDemo() override { std::filesystem::remove_all(dir_); }

  static std::filesystem::path make_dir() {
    auto d = std::filesystem::temp_directory_path() /
             ("kestrel-demo-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(d);
    return d;
  }

  // The demo under a shell that reports how it ended and what it left the
  // terminal like, then echoes what is typed (cat -v).
  std::unique_ptr<Tmux> start(const std::string& term = "xterm-256color") {
    const std::string command = "sh -c 'sh -c \"echo \\$\\$ > demo.pid; exec " + kDemo +
                                "\"; echo \"demo exited $?\"; "
                                "stty -a | tr \" ;\" \"\\n\\n\" | grep -x -e isig -e icanon -e echo | tr \"\\n\" \" \"; "
                                "echo modes; exec cat -v'";
    Tmux::Options options;
    options.term = term;
    auto tmux = std::make_unique<Tmux>(dir_, command, options);
    EXPECT_TRUE(tmux->wait_for("No key yet")) << tmux->capture();
    return tmux;
  }

  pid_t demo_pid() {
    std::ifstream in(dir_ / "demo.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // After the demo has ended: a cooked terminal with extended keys off.
  void expect_terminal_restored(Tmux& tmux) {
    ASSERT_TRUE(tmux.wait_for("modes")) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_NE(screen.find("demo exited 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("isig icanon echo modes"), std::string::npos) << screen;
    tmux.send_keys({"C-Enter"});  // with extended keys on it would arrive as CSI 27;5;13~
    tmux.send_text("done");
    ASSERT_TRUE(tmux.wait_for("done")) << tmux.capture();
    EXPECT_EQ(tmux.capture().find("27;5;13"), std::string::npos) << tmux.capture();
  }

  std::filesystem::path dir_;
};

TEST_F(TerminalDemo, ShowsEveryGlyphAndColour) {
  auto tmux = start();
  const auto screen = lines(tmux->capture());
  ASSERT_GE(screen.size(), 25u);
  for (int row = 0; row < 8; ++row) {
    std::string expected;
    for (int c = 0; c < 32; ++c) expected += utf8(pc::cp437::to_unicode(static_cast<std::uint8_t>(row * 32 + c)));
    EXPECT_NE(screen[kGlyphTop + row].find(expected), std::string::npos)
        << "glyph row " << row << ": " << screen[kGlyphTop + row];
  }
  EXPECT_EQ(screen[0].rfind(utf8(U'\u2554'), 0), 0u) << "double box corner";
  EXPECT_NE(screen[0].find(utf8(U'\u250C')), std::string::npos) << "single box corner";

  // Colours: every foreground on every background, plain then blinking.
  const auto cells = coloured_cells(tmux->capture_escapes());
  for (int bg = 0; bg < 8; ++bg)
    for (int i = 0; i < 32; ++i) {
      const Shown& cell = cells[kColourTop + bg][kColourLeft + i];
      const int fg = i % 16;
      EXPECT_EQ(cell.foreground, fg) << "row " << bg << " cell " << i;
      EXPECT_EQ(cell.background, bg) << "row " << bg << " cell " << i;
      EXPECT_EQ(cell.blink, i >= 16) << "row " << bg << " cell " << i;
      EXPECT_FALSE(cell.bold);
    }
}

TEST_F(TerminalDemo, EightColourTerminalShowsLightColoursInBold) {
  auto tmux = start("xterm");  // 8 colours
  const auto cells = coloured_cells(tmux->capture_escapes());
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      const Shown& cell = cells[kColourTop + bg][kColourLeft + fg];
      EXPECT_EQ(cell.foreground, fg & 7) << "fg " << fg << " bg " << bg;
      EXPECT_EQ(cell.background, bg) << "fg " << fg << " bg " << bg;
      EXPECT_EQ(cell.bold, fg >= 8) << "fg " << fg << " bg " << bg;
    }
}

struct KeyInput {
  enum Kind { Bytes, Names, Text } kind;
  std::string input;
  pc::KeyCode key;
};

TEST_F(TerminalDemo, DecodesEveryKeyOfTheTable) {
  // Raw bytes test the decoder on each sequence; tmux key names test what
  // tmux itself sends for the keys. Ctrl-C is never directly followed by Esc
  // (that quits).
  const std::vector<KeyInput> keys = {
      {KeyInput::Bytes, "\r", k::Enter},
      {KeyInput::Bytes, "\x1b", k::Esc},
      {KeyInput::Bytes, "\t", k::Tab},
      {KeyInput::Bytes, "\x1b[Z", k::ShiftTab},
      {KeyInput::Bytes, "\x7f", k::Backspace},
      {KeyInput::Bytes, "\x08", k::Backspace},
      {KeyInput::Bytes, "\x1b[13;5u", k::CtrlEnter},
      {KeyInput::Bytes, "\x1b[27;5;13~", k::CtrlEnter},
      {KeyInput::Bytes, "\x1b[21~", k::CtrlEnter},  // F10
      {KeyInput::Bytes, "\x17", k::CtrlEnter},      // Ctrl-W
      {KeyInput::Bytes, "\x1b[27;5u", k::CtrlEsc},
      {KeyInput::Bytes, "\x1b[27;5;27~", k::CtrlEsc},
      {KeyInput::Bytes, "\x1b[24~", k::CtrlEsc},  // F12
      {KeyInput::Bytes, "\x18", k::CtrlEsc},      // Ctrl-X
      {KeyInput::Bytes, "\x1b[A", k::Up},
      {KeyInput::Bytes, "\x1bOB", k::Down},
      {KeyInput::Bytes, "\x1b[D", k::Left},
      {KeyInput::Bytes, "\x1bOC", k::Right},
      {KeyInput::Bytes, "\x1b[H", k::Home},
      {KeyInput::Bytes, "\x1b[1~", k::Home},
      {KeyInput::Bytes, "\x1b[F", k::End},
      {KeyInput::Bytes, "\x1b[4~", k::End},
      {KeyInput::Bytes, "\x1b[5~", k::PgUp},
      {KeyInput::Bytes, "\x1b[6~", k::PgDn},
      {KeyInput::Bytes, "\x1b[2~", k::Ins},
      {KeyInput::Bytes, "\x1b[3~", k::Del},
      {KeyInput::Bytes, "\x1b[5;5~", k::CtrlPgUp},
      {KeyInput::Bytes, "\x1b[6;5~", k::CtrlPgDn},
      {KeyInput::Bytes, "\x1bOP", k::F1},
      {KeyInput::Bytes, "\x1b[11~", k::F1},
      {KeyInput::Bytes, "\x1bOQ", k::F2},
      {KeyInput::Bytes, "\x1bOR", k::F3},
      {KeyInput::Bytes, "\x1bOS", k::F4},
      {KeyInput::Bytes, "\x1b[15~", k::F5},
      {KeyInput::Bytes, "\x1b[17~", k::F6},
      {KeyInput::Bytes, "\x1b[18~", k::F7},
      {KeyInput::Bytes, "\x1b[19~", k::F8},
      {KeyInput::Bytes, "\x1b[20~", k::F9},
      {KeyInput::Bytes, "\x03", k::CtrlBreak},
      {KeyInput::Bytes, "\x1c", k::CtrlBreak},
      {KeyInput::Bytes, "a", 'a'},
      {KeyInput::Bytes, "\xc3\xa9", 0x82},  // é
      {KeyInput::Bytes, "\x1b[99~\xe2\x82\xac\xff" "b", 'b'},  // bad input before it gives nothing
      {KeyInput::Names, "Enter", k::Enter},
      {KeyInput::Names, "Escape", k::Esc},
      {KeyInput::Names, "Tab", k::Tab},
      {KeyInput::Names, "BTab", k::ShiftTab},
      {KeyInput::Names, "BSpace", k::Backspace},
      {KeyInput::Names, "C-Enter", k::CtrlEnter},
      {KeyInput::Names, "C-Escape", k::CtrlEsc},
      {KeyInput::Names, "F10", k::CtrlEnter},
      {KeyInput::Names, "C-w", k::CtrlEnter},
      {KeyInput::Names, "F12", k::CtrlEsc},
      {KeyInput::Names, "C-x", k::CtrlEsc},
      {KeyInput::Names, "Up", k::Up},
      {KeyInput::Names, "Down", k::Down},
      {KeyInput::Names, "Left", k::Left},
      {KeyInput::Names, "Right", k::Right},
      {KeyInput::Names, "Home", k::Home},
      {KeyInput::Names, "End", k::End},
      {KeyInput::Names, "PPage", k::PgUp},
      {KeyInput::Names, "NPage", k::PgDn},
      {KeyInput::Names, "IC", k::Ins},
      {KeyInput::Names, "DC", k::Del},
      {KeyInput::Names, "C-PPage", k::CtrlPgUp},
      {KeyInput::Names, "C-NPage", k::CtrlPgDn},
      {KeyInput::Names, "F1", k::F1},
      {KeyInput::Names, "F2", k::F2},
      {KeyInput::Names, "F3", k::F3},
      {KeyInput::Names, "F4", k::F4},
      {KeyInput::Names, "F5", k::F5},
      {KeyInput::Names, "F6", k::F6},
      {KeyInput::Names, "F7", k::F7},
      {KeyInput::Names, "F8", k::F8},
      {KeyInput::Names, "F9", k::F9},
      {KeyInput::Names, "C-c", k::CtrlBreak},
      {KeyInput::Names, "C-\\", k::CtrlBreak},
      {KeyInput::Text, "\xc2\xbd", 0xAB},  // ½
      {KeyInput::Text, "Z", 'Z'},
  };
  auto tmux = start();
  int n = 0;
  for (const auto& key : keys) {
    switch (key.kind) {
      case KeyInput::Bytes: tmux->send_bytes(key.input); break;
      case KeyInput::Names: tmux->send_keys({key.input}); break;
      case KeyInput::Text: tmux->send_text(key.input); break;
    }
    const std::string expected = " Key " + std::to_string(++n) + ": " + pc::key_name(key.key);
    const auto shows_key = [&] {
      const auto screen = lines(tmux->capture());
      return screen.size() > kKeyRow && screen[kKeyRow] == expected;
    };
    ASSERT_TRUE(tmux->wait_until(shows_key, std::chrono::seconds(10))) << "sent " << key.input << ", expected " << expected << "\n"
                                          << tmux->capture();
  }
  EXPECT_EQ(tmux->display("#{cursor_flag} #{cursor_y}"), "1 " + std::to_string(kKeyRow));
}

TEST_F(TerminalDemo, TooSmallTerminalGetsAMessageAndTheScreenComesBack) {
  auto tmux = start();
  tmux->resize(60, 20);
  ASSERT_TRUE(tmux->wait_for("Terminal too small")) << tmux->capture();
  tmux->send_text("x");  // typed blind: it must not act on the hidden screen
  tmux->send_keys({"Enter"});
  tmux->resize(80, 25);
  ASSERT_TRUE(tmux->wait_for("No key yet")) << tmux->capture();
  EXPECT_EQ(tmux->capture().find("Terminal too small"), std::string::npos);
  EXPECT_NE(tmux->capture().find(utf8(U'\u2554')), std::string::npos);
  tmux->send_text("y");  // and the keys typed with the screen in view arrive as ever
  ASSERT_TRUE(tmux->wait_for("Key 1: " + pc::key_name('y'))) << tmux->capture();
}

TEST_F(TerminalDemo, WhatTheProgramWritesShowsWhileItWorksBetweenPollPoints) {
  auto tmux = start();
  tmux->send_text("W");
  // The text is overwritten before the next poll point: only a refresh while
  // the program works can have shown it. It shows for the 3 s of work,
  // however late the key reaches the program on a busy host.
  EXPECT_TRUE(tmux->wait_for("Working without a poll point", std::chrono::seconds(10))) << tmux->capture();
  ASSERT_TRUE(tmux->wait_for("Work done")) << tmux->capture();
}

TEST_F(TerminalDemo, QuitRestoresTheTerminal) {
  auto tmux = start();
  tmux->send_keys({"C-c"});
  ASSERT_TRUE(tmux->wait_for("CtrlBreak"));
  tmux->send_keys({"Escape"});
  expect_terminal_restored(*tmux);
}

TEST_F(TerminalDemo, TerminationSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    auto tmux = start();
    const pid_t pid = demo_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    expect_terminal_restored(*tmux);
  }
}

}  // namespace
