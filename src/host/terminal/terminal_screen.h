#pragma once
// The terminal's screen for one run: video memory drawn (Renderer), the
// terminal's size followed, the bell. Two threads draw, so every use of
// curses goes through here under one lock: the program's thread at its poll
// points (WallClockwork's draw hook), and a refresh thread of our own.
//
// A PC's display shows what video memory holds whatever the program is
// doing. Poll points alone cannot: a program that works for seconds between
// two of them (a long file open under its status text) would leave the
// terminal as it was. So the first change to video memory after a still
// spell wakes the refresh thread; it lets the writes of the moment finish
// for `interval`, draws, and goes on drawing at most once an interval while
// changes go on, until an interval passes without one. A still screen costs
// nothing: the thread sleeps until the next change. It takes no signals:
// they stay with the program's thread, whose sleeps they must end.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>

#include "host/terminal/renderer.h"
#include "host/terminal/terminal.h"
#include "pc/time.h"
#include "pc/video_memory.h"

namespace host {

class TerminalScreen {
 public:
  // Draws the screen once, starts the refresh thread and listens to `video`
  // until destroyed.
  TerminalScreen(Terminal& terminal, pc::VideoMemory& video, pc::Time interval);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Brings the terminal up to video memory (cheap when nothing changed).
  void draw();
  // Whether the terminal is large enough to show the screen.
  bool shown();
  void bell();

 private:
  void follow_resize();  // with the lock held
  void video_changed();  // on the program's thread, at every change
  void refresh();

  Terminal& terminal_;
  pc::VideoMemory& video_;
  Renderer renderer_;
  const pc::Time interval_;
  std::mutex mutex_;  // curses
  // Set by the first change after a still spell (which then wakes the
  // thread), cleared by the thread when it goes back to sleep.
  std::atomic<bool> awake_ = false;
  std::atomic<bool> stopping_ = false;
  std::counting_semaphore<> wake_{0};
  std::thread refresher_;
};

}  // namespace host
