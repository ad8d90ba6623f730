#pragma once
// Splits the text of a command line (after "AT", blanks removed) into
// commands. The lexer knows the shapes of commands, not their meaning: the
// command interpreter (modem/command_interpreter.h) decides what a name
// does and which values it takes.
//
//   letter [number]          E1, H, X4 ...          (letters in either case)
//   & letter [number]        &C1, &D2, &F           (also \ % " -: \N3, %C1, "H3, -J1)
//   * letters [number]       *MM16, *DC1
//   S [number] [= number | ?]  S0=1, S7?, S12       (no number: S0)
//   = number | ?             on the selected register
//   D dial-string            everything to the end of the line
//   + name [= values | ? | =?] [;]   the extended syntax: +FCLASS=0, +GMI,
//   # name [= values | ? | =?] [;]   +IFC=2,2, +MS?, #CID=1; values are
//                                    numbers, "strings" and words (V34), and
//                                    the command ends at ";", the end of the
//                                    line, or what cannot continue a value
//                                    ("+FCLASS=0S37=0" is two commands)
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

struct Command {
  enum class Kind { Basic, Register, Dial, Extended };
  Kind kind = Kind::Basic;
  // Basic: the letter with its prefix, upper case ("E", "&C", "\N", "%C",
  // "*MM");
  // Extended: "+" or "#" and the name, upper case ("+FCLASS", "#CID");
  // "S" for Register, "D" for Dial.
  std::string name;
  int number = -1;           // Basic: -1 = none given; Register: register number
  enum class Op { None, Set, Query, Test } op = Op::None;  // Register and Extended
  int value = -1;            // Register with Op::Set
  std::string text;          // Dial: the dial string as typed; Extended Set: the values
  bool operator==(const Command&) const = default;
};

// Numbers above this are clipped to it (and then rejected by range checks).
constexpr int kLexNumberLimit = 9999;

// The commands of a line, or nothing when the line is malformed.
std::optional<std::vector<Command>> lex_command_line(std::string_view text);

}  // namespace modem
