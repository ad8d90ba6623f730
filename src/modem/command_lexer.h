#pragma once
// Splits the text of a command line (after "AT", blanks removed) into
// commands. The lexer knows the shapes of commands, not their meaning: the
// modem's executor decides what a letter does and which values it takes.
//
//   letter [number]          E1, H, X4 ...          (letters in either case)
//   & letter [number]        &C1, &D2, &F
//   S number [= number | ?]  S0=1, S7?, S12         (S alone selects a register)
//   = number | ?             on the selected register
//   D dial-string            everything to the end of the line
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

struct Command {
  enum class Kind { Basic, Extended, Register, Dial };
  Kind kind = Kind::Basic;
  char letter = 0;           // upper case; 'S' for Register; 'D' for Dial
  int number = -1;           // -1 = none given; register number for Register
  enum class Op { None, Set, Query } op = Op::None;  // Register only
  int value = -1;            // Register with Op::Set
  std::string dial;          // Dial only: the dial string as typed
  bool operator==(const Command&) const = default;
};

// Numbers above this are clipped to it (and then rejected by range checks).
constexpr int kLexNumberLimit = 9999;

// The commands of a line, or nothing when the line is malformed.
std::optional<std::vector<Command>> lex_command_line(std::string_view text);

}  // namespace modem
