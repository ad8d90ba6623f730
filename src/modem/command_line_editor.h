#pragma once
// Collects command lines from the bytes the terminal sends in command state.
// A line starts with "AT" in either case (anything before it is dropped),
// ends with the S3 character, is edited with the S5 character, and holds at
// most kCapacity characters after the "AT"; blanks are not stored. "A/"
// repeats the last line at once.
#include <cstdint>
#include <string>

namespace modem {

class CommandLineEditor {
 public:
  static constexpr std::size_t kCapacity = 255;

  enum class Status {
    Pending,   // nothing complete yet
    Line,      // line() holds a complete line (the text after "AT")
    Overflow,  // a line ended that did not fit: ERROR
  };

  Status feed(std::uint8_t byte, std::uint8_t cr, std::uint8_t backspace);
  const std::string& line() const { return line_; }
  void clear();

 private:
  enum class State { Idle, SawA, InLine };
  State state_ = State::Idle;
  std::string body_;
  bool overflow_ = false;
  std::string line_;  // the last complete line, for "A/"
};

}  // namespace modem
