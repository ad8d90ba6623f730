#include "host/terminal/terminal.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace host {

namespace {

// Set by the SIGWINCH handler; a process has one terminal.
volatile std::sig_atomic_t resized = 0;

extern "C" void on_winch(int) { resized = 1; }

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

void use_utf8_locale() {
  if (std::setlocale(LC_ALL, "") && locale_is_utf8()) return;
  if (std::setlocale(LC_ALL, "C.UTF-8") && locale_is_utf8()) return;
  throw std::runtime_error("no UTF-8 locale (tried the environment's and C.UTF-8)");
}

void write_all(const char* s) {
  std::size_t left = std::strlen(s);
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, s, left);
    if (n <= 0) return;  // the terminal has gone: nothing more to restore
    s += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

Terminal::Terminal() {
  // Without this check curses would draw into a file and wait for keys from
  // one, showing nothing to anybody.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("needs a terminal: standard input and output must both be one");
  if (const char* l = std::setlocale(LC_ALL, nullptr)) previous_locale_ = l;
  use_utf8_locale();

  // Our handler before curses starts, so that curses leaves SIGWINCH to us.
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, &previous_winch_);
  resized = 0;

  screen_ = newterm(nullptr, stdout, stdin);
  if (!screen_) {
    sigaction(SIGWINCH, &previous_winch_, nullptr);
    throw std::runtime_error("cannot set up the terminal (is TERM set?)");
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);  // we read the keys ourselves
  leaveok(stdscr, FALSE);
  refresh();
  write_all(kExtendedKeysOn);
}

Terminal::~Terminal() {
  curs_set(1);
  endwin();
  write_all(kExtendedKeysOff);
  delscreen(static_cast<SCREEN*>(screen_));
  sigaction(SIGWINCH, &previous_winch_, nullptr);
  if (!previous_locale_.empty()) std::setlocale(LC_ALL, previous_locale_.c_str());
}

int Terminal::input_fd() const { return STDIN_FILENO; }

std::vector<KeySequence> Terminal::key_sequences() const {
  std::vector<KeySequence> sequences;
  for (const auto& k : terminfo_keys()) {
    const char* s = tigetstr(k.capability);
    if (s && s != reinterpret_cast<const char*>(-1) && *s) sequences.push_back({s, k.key});
  }
  return sequences;
}

bool Terminal::take_resize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

void Terminal::bell() { beep(); }

}  // namespace host
