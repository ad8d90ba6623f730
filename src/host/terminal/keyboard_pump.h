#pragma once
// Terminal input into the machine's keyboard buffer: reads the raw bytes of
// the terminal's descriptor, decodes them, and pushes the keys.
//
// A terminal delivers a paste in one read, far faster than anyone types, so
// keys that do not fit the 16-key buffer wait here until the program has
// taken some (a PC would have dropped them; an operator pasting a file name
// expects all of it). Only beyond kMaxWaiting keys are dropped.
//
// Keys reach the machine only while the operator can see the screen they
// act on: while the screen-shown check says no (the terminal is too small
// for it), keys typed are dropped and waiting ones wait.
#include <deque>
#include <functional>

#include "host/terminal/key_decoder.h"
#include "host/pump.h"
#include "pc/keyboard.h"

namespace host {

class KeyboardPump final : public Pump {
 public:
  // `fd` is read without blocking (it need not be in non-blocking mode).
  KeyboardPump(int fd, pc::KeyboardBuffer& keyboard, KeyDecoder decoder = KeyDecoder{});

  std::vector<int> fds() const override;
  bool pump(pc::Time now) override;
  // End of input (the terminal has gone): the descriptor is no longer read.
  bool at_end() const { return at_end_; }
  // Keys decoded but not yet in the keyboard buffer.
  std::size_t waiting() const { return waiting_.size(); }
  // Asked at every pump; none: the screen is always shown.
  void set_screen_shown(std::function<bool()> shown) { screen_shown_ = std::move(shown); }

  static constexpr std::size_t kMaxWaiting = 4096;

 private:
  bool deliver_waiting();

  int fd_;
  pc::KeyboardBuffer& keyboard_;
  KeyDecoder decoder_;
  bool at_end_ = false;
  std::deque<pc::KeyCode> waiting_;
  std::function<bool()> screen_shown_;
};

}  // namespace host
