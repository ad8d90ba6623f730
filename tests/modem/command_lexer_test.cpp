/*
 * Checks the two stages that turn typed bytes into modem commands, each on its own. The editor
 * stage takes bytes one at a time, finds the text between AT and the line end, applies edits and
 * drops blanks; the lexer stage splits such text into commands or rejects it whole. Expected
 * commands are built by small helpers and compared field by field through equality, so a helper
 * must leave unset whatever the lexer leaves unset.
 */
#include "modem/command_lexer.h"

#include <gtest/gtest.h>

#include "modem/command_line_editor.h"

namespace {

using modem::Command;
using modem::CommandLineEditor;
using modem::lex_command_line;

// A number of -1 means none was typed, so "Z" and "Z0" lex to different commands.
Command basic(const std::string& name, int number = -1) {
  Command c;
  c.name = name;
  c.number = number;
  return c;
}
// The register number travels in `number` and the assigned one in `value`: "S7?" is number 7 with
// value -1, while "S2=" has value 0 because an empty assignment counts as zero.
Command reg(int number, Command::Op op, int value = -1) {
  Command c = basic("S", number);
  c.kind = Command::Kind::Register;
  c.op = op;
  c.value = value;
  return c;
}
// The text is all that follows the D, in the case it was typed: "dtlocalhost:6401" gives name "D"
// and text "tlocalhost:6401".
Command dial(const std::string& s) {
  Command c = basic("D");
  c.kind = Command::Kind::Dial;
  c.text = s;
  return c;
}
// The name keeps its prefix and is upper case; the values stay one unsplit string, without the "="
// but with their commas and quotes.
Command extended(const std::string& name, Command::Op op = Command::Op::None, const std::string& values = "") {
  Command c = basic(name);
  c.kind = Command::Kind::Extended;
  c.op = op;
  c.text = values;
  return c;
}

TEST(CommandLexer, SplitsLinesIntoCommands) {
  struct Case {
    const char* text;
    std::vector<Command> commands;
  };
  const Case cases[] = {
      {"", {}},
      {"Z", {basic("Z")}},
      {"e0v1", {basic("E", 0), basic("V", 1)}},
      {"&FE0V1&C1&D2", {basic("&F"), basic("E", 0), basic("V", 1), basic("&C", 1), basic("&D", 2)}},
      {"\\n3%c1%E", {basic("\\N", 3), basic("%C", 1), basic("%E")}},
      {"S0=0DT5551234", {reg(0, Command::Op::Set, 0), dial("T5551234")}},
      {"H0S0=0", {basic("H", 0), reg(0, Command::Op::Set, 0)}},
      {"S7?", {reg(7, Command::Op::Query)}},
      {"S12", {reg(12, Command::Op::None)}},
      {"S2=", {reg(2, Command::Op::Set, 0)}},
      {"?", {reg(-1, Command::Op::Query)}},
      {"X99999", {basic("X", modem::kLexNumberLimit)}},
      {"dtlocalhost:6401", {dial("tlocalhost:6401")}},
      {"ZS0=1H", {basic("Z"), reg(0, Command::Op::Set, 1), basic("H")}},
      // The extended syntax: values to the next ";" or the end of the line.
      {"Q0&D2+FCLASS=0", {basic("Q", 0), basic("&D", 2), extended("+FCLASS", Command::Op::Set, "0")}},
      {"+fclass?;+Gmi;E1", {extended("+FCLASS", Command::Op::Query), extended("+GMI"), basic("E", 1)}},
      {"+IFC=?", {extended("+IFC", Command::Op::Test)}},
      {"+MS=V34,1,,33600;#CID=1", {extended("+MS", Command::Op::Set, "V34,1,,33600"),
                                   extended("#CID", Command::Op::Set, "1")}},
      {"+IPR=;", {extended("+IPR", Command::Op::Set)}},
      {"+GMI&V", {extended("+GMI"), basic("&V")}},
      // A number ends an extended command's value at what cannot continue it.
      {"+FCLASS=0S37=0", {extended("+FCLASS", Command::Op::Set, "0"), reg(37, Command::Op::Set, 0)}},
      {"+FCLASS=0+MS=11,1N1", {extended("+FCLASS", Command::Op::Set, "0"), extended("+MS", Command::Op::Set, "11,1"),
                               basic("N", 1)}},
      {"+MS=V92\"H3", {extended("+MS", Command::Op::Set, "V92\"H3")}},  // a word runs to "," or ";"
      {"+X=\"a;b\",2;E1", {extended("+X", Command::Op::Set, "\"a;b\",2"), basic("E", 1)}},
      // The other dialects' prefixes; "S" alone is S0.
      {"\"H3-J1*MM16*DC1", {basic("\"H", 3), basic("-J", 1), basic("*MM", 16), basic("*DC", 1)}},
      {"S%C0", {reg(0, Command::Op::None), basic("%C", 0)}},
      {"S=1", {reg(0, Command::Op::Set, 1)}},
  };
  for (const Case& c : cases) {
    const auto got = lex_command_line(c.text);
    // Must be an ASSERT, since the next line dereferences the optional; a rejected line ends the
    // test here.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.commands) << c.text;
  }
}

// One bad spot costs the whole line: "E0\x01" opens with a valid E0 and still yields nothing. An
// empty line is not malformed; it lexes to no commands.
TEST(CommandLexer, RejectsMalformedLines) {
  for (const char* text :
       {"+++", "&", "&1", "*", "*1", "\"", "-9", "\\", "\\0", "E0\x01", "%", "\xff", "+", "+1", "#=1", "+FCLASS=0;;"})
    EXPECT_FALSE(lex_command_line(text).has_value()) << text;
}

// Feeds bytes to an editor and returns the lines it completed, "!" for an
// overflow.
std::vector<std::string> lines_of(const std::string& bytes) {
  CommandLineEditor editor;
  std::vector<std::string> out;
  for (char c : bytes) {
    // The line end is carriage return and the edit key is backspace (8), passed with every byte.
    switch (editor.feed(static_cast<std::uint8_t>(c), '\r', 8)) {
      case CommandLineEditor::Status::Line:
        out.push_back(editor.line());
        break;
      case CommandLineEditor::Status::Overflow:
        out.push_back("!");
        break;
      case CommandLineEditor::Status::Pending:
        break;
    }
  }
  return out;
}

TEST(CommandLineEditor, FindsLinesInTheByteStream) {
  using V = std::vector<std::string>;
  // An empty command line still counts as a line, unlike the bare line ends further down, which
  // yield none.
  EXPECT_EQ(lines_of("AT\r"), V{""});
  EXPECT_EQ(lines_of("at e0\r\n"), V{"e0"});
  EXPECT_EQ(lines_of("aTx1\rAtX2\r"), (V{"x1", "X2"}));  // case kept for the executor
  EXPECT_EQ(lines_of("+++AT H\r\n"), V{"H"});            // noise before AT is dropped
  EXPECT_EQ(lines_of("AAT Z\r"), V{"Z"});
  // The first backspace removes the 9 and the second the X, so E and 1 remain.
  EXPECT_EQ(lines_of("ATE9\bX\b1\r"), V{"E1"});          // S5 edits
  EXPECT_EQ(lines_of("AT\b\bE0\r"), V{"E0"});           // never past the AT
  EXPECT_EQ(lines_of("\r\r\n"), V{});
  EXPECT_EQ(lines_of("ATS0=1\rA/"), (V{"S0=1", "S0=1"}));  // A/ repeats at once
  const std::string full(CommandLineEditor::kCapacity, 'E');
  EXPECT_EQ(lines_of("AT" + full + "\r"), V{full});
  // One character past the capacity gives a single overflow for the line, and the following AT is
  // read normally.
  EXPECT_EQ(lines_of("AT" + full + "E\rAT\r"), (V{"!", ""}));
  EXPECT_EQ(lines_of("AT" + std::string(1000, ' ') + "Z\r"), V{"Z"});  // blanks take no room
}

}  // namespace
