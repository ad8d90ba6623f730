/*
 * Cuts both directions of the command dialogue into lines for the callback, buffering typed bytes
 * in pending_ between calls while each reply is split at once.
 */
#include "modem/dialogue_recorder.h"

namespace modem {

void DialogueRecorder::from_terminal(pc::Time at, std::uint8_t byte, std::uint8_t cr, std::uint8_t lf) {
  if (!dialogue_) return;
  if (!pending_.empty() && at - last_ >= pc::kSecond) flush();
  if (pending_.empty()) first_ = at;
  last_ = at;
  if (byte == cr) {
    flush();
  } else if (byte != lf) {
    pending_.push_back(static_cast<char>(byte));
  }
}

void DialogueRecorder::flush() {
  line(first_, true, pending_);
  pending_.clear();
}

void DialogueRecorder::replies(pc::Time at, const std::string& framed, char cr, char lf) const {
  if (!dialogue_) return;
  std::string text;
  for (char c : framed) {
    if (c == cr || c == lf) {
      // Empty pieces are skipped: CR LF "OK" CR LF gives the single line "OK".
      if (!text.empty()) line(at, false, text);
      text.clear();
    } else {
      text.push_back(c);
    }
  }
  if (!text.empty()) line(at, false, text);
}

}  // namespace modem
