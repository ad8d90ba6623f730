#include "host/terminal/terminal_screen.h"

#include <signal.h>

#include <chrono>

namespace host {

TerminalScreen::TerminalScreen(Terminal& terminal, pc::VideoMemory& video, pc::Time interval)
    : terminal_(terminal), video_(video), renderer_(video), interval_(interval) {
  draw();
  // The thread inherits the signal mask it is started with: all blocked.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  refresher_ = std::thread([this] { refresh(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  video_.set_listener([this] { video_changed(); });
}

TerminalScreen::~TerminalScreen() {
  video_.set_listener(nullptr);
  stopping_ = true;
  wake_.release();
  refresher_.join();
}

void TerminalScreen::follow_resize() {
  if (terminal_.take_resize()) renderer_.resize();
}

void TerminalScreen::draw() {
  const std::lock_guard lock(mutex_);
  follow_resize();
  renderer_.draw();
}

bool TerminalScreen::shown() {
  const std::lock_guard lock(mutex_);
  follow_resize();
  return !renderer_.too_small();
}

void TerminalScreen::bell() {
  const std::lock_guard lock(mutex_);
  terminal_.bell();
}

void TerminalScreen::video_changed() {
  if (!awake_.exchange(true)) wake_.release();
}

void TerminalScreen::refresh() {
  const auto interval = std::chrono::nanoseconds(interval_);
  std::uint64_t drawn = video_.generation();
  for (;;) {
    wake_.acquire();  // a change after a still spell, or the stop
    if (stopping_) return;
    for (;;) {
      // While awake only the stop releases (and, rarely, a spare wake from a
      // change that raced with going to sleep: one interval cut short).
      (void)wake_.try_acquire_for(interval);
      if (stopping_) return;
      if (video_.generation() == drawn) {
        awake_ = false;
        // A change that came before the flag went down found it up and woke
        // nobody: look once more before sleeping.
        if (video_.generation() == drawn) break;
      }
      drawn = video_.generation();
      draw();
    }
  }
}

}  // namespace host
