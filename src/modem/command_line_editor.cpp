/*
 * Builds command lines from single bytes. feed() waits for "AT", gathers what follows in body_ and
 * copies it to line_ only when the ending byte arrives, so the previous line stays there for "A/".
 */
#include "modem/command_line_editor.h"

namespace modem {

void CommandLineEditor::clear() {
  state_ = State::Idle;
  body_.clear();
  overflow_ = false;
}

CommandLineEditor::Status CommandLineEditor::feed(std::uint8_t byte, std::uint8_t cr, std::uint8_t backspace) {
  const char c = static_cast<char>(byte);
  switch (state_) {
    case State::Idle:
      if (c == 'A' || c == 'a') state_ = State::SawA;
      return Status::Pending;
    case State::SawA:
      if (c == 'T' || c == 't') {
        state_ = State::InLine;
        body_.clear();
        overflow_ = false;
      } else if (c == '/') {
        state_ = State::Idle;
        return Status::Line;  // line_ still holds the last line
      } else if (c != 'A' && c != 'a') {
        // Another A keeps the state, so "AAT" still opens a line.
        state_ = State::Idle;
      }
      return Status::Pending;
    case State::InLine:
      if (byte == cr) {
        state_ = State::Idle;
        // line_ is left alone, so "A/" then repeats the line before the overflow.
        if (overflow_) return Status::Overflow;
        line_ = body_;
        return Status::Line;
      }
      if (byte == backspace) {
        if (!body_.empty()) body_.pop_back();
      } else if (c != ' ') {
        // Once set, overflow_ survives backspaces until the next "AT" or clear().
        if (body_.size() < kCapacity)
          body_ += c;
        else
          overflow_ = true;
      }
      return Status::Pending;
  }
  return Status::Pending;
}

}  // namespace modem
