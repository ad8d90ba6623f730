#pragma once
// The command dialogue as a person reading the cable would split it into
// lines: what the terminal sends in command state up to each S3 character
// (line feeds left out; a pause of a second also ends a line, so "+++"
// framed by its guard times is one), the escape when it takes the modem out
// of a call, and each line of every result and information text. Echo and
// the data of a call are not part of it. The modem hands it what passes and
// when.
#include <cstdint>
#include <functional>
#include <string>

#include "pc/time.h"

namespace modem {

class DialogueRecorder {
 public:
  // One line: `to_modem` true for what the terminal sent, false for a line
  // of the modem's replies; `at` is when its first byte came from the
  // terminal, or when the reply was given.
  using Dialogue = std::function<void(pc::Time at, bool to_modem, const std::string& line)>;

  void set(Dialogue dialogue) { dialogue_ = std::move(dialogue); }

  // A byte from the terminal in command state; `cr` (S3) ends a line, `lf`
  // (S4) is left out.
  void from_terminal(pc::Time at, std::uint8_t byte, std::uint8_t cr, std::uint8_t lf);
  // A reply of the modem, framed with `cr` and `lf`: a line for each line
  // of text in it.
  void replies(pc::Time at, const std::string& framed, char cr, char lf) const;
  // A line of its own (the escape).
  void line(pc::Time at, bool to_modem, const std::string& text) const {
    if (dialogue_) dialogue_(at, to_modem, text);
  }

 private:
  void flush();

  Dialogue dialogue_;
  std::string pending_;  // a command-state line being typed
  pc::Time first_ = 0;   // when its first byte came
  pc::Time last_ = 0;    // when its last byte came
};

}  // namespace modem
