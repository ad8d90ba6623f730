#pragma once
// The PC speaker: every tone is logged with the machine time it began, so
// that tests can read what an operator would have heard.
#include <functional>
#include <vector>

#include "pc/time.h"

namespace pc {

struct Tone {
  Time start = 0;
  int hz = 0;
  int hundredths = 0;
  bool operator==(const Tone&) const = default;
};

class Speaker {
 public:
  void play(const Tone& tone) {
    log_.push_back(tone);
    if (listener_) listener_(tone);
  }
  const std::vector<Tone>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // The host lets the terminal beep; tests leave it unset.
  void set_listener(std::function<void(const Tone&)> listener) { listener_ = std::move(listener); }

 private:
  std::vector<Tone> log_;
  std::function<void(const Tone&)> listener_;
};

// The speaker as a program drives it: a tone of `hz` that lasts `hundredths`
// of machine time (a poll point all the while) and goes into the log.
class Sound {
 public:
  virtual ~Sound() = default;
  virtual void sound(int hz, int hundredths) = 0;
};

}  // namespace pc
