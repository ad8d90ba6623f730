#include "modem/command_lexer.h"

#include <algorithm>
#include <cctype>

namespace modem {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
// The prefixes of the dialects' basic commands: &C1, \N3, %C1, "H3, -J1.
bool is_prefix(char c) { return c == '&' || c == '\\' || c == '%' || c == '"' || c == '-'; }
// The characters an extended name may hold after its first letter.
bool is_name_char(char c) {
  return is_letter(c) || is_digit(c) || c == '!' || c == '%' || c == '-' || c == '.' || c == '/' || c == ':' ||
         c == '_';
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::optional<std::vector<Command>> run() {
    std::vector<Command> out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      Command cmd;
      if (is_prefix(c)) {
        if (pos_ >= text_.size() || !is_letter(text_[pos_])) return std::nullopt;
        cmd.name = {c, upper(text_[pos_++])};
        cmd.number = number();
      } else if (c == '*') {
        // "*" takes a name of one or more letters: *MM16, *DC1, *E9.
        if (pos_ >= text_.size() || !is_letter(text_[pos_])) return std::nullopt;
        cmd.name = "*";
        while (pos_ < text_.size() && is_letter(text_[pos_])) cmd.name += upper(text_[pos_++]);
        cmd.number = number();
      } else if (c == '+' || c == '#') {
        cmd.kind = Command::Kind::Extended;
        if (!extended(c, cmd)) return std::nullopt;
      } else if (c == 'D' || c == 'd') {
        cmd.kind = Command::Kind::Dial;
        cmd.name = "D";
        cmd.text = std::string(text_.substr(pos_));
        pos_ = text_.size();
      } else if (c == 'S' || c == 's') {
        cmd.kind = Command::Kind::Register;
        cmd.name = "S";
        // "S" without a number is S0, as a missing number is 0 elsewhere.
        cmd.number = std::max(number(), 0);
        register_op(cmd);
      } else if (c == '=' || c == '?') {
        --pos_;
        cmd.kind = Command::Kind::Register;
        cmd.name = "S";
        register_op(cmd);
      } else if (is_letter(c)) {
        cmd.name = {upper(c)};
        cmd.number = number();
      } else {
        return std::nullopt;
      }
      out.push_back(std::move(cmd));
    }
    return out;
  }

 private:
  int number() {
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return -1;
    int n = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      n = n * 10 + (text_[pos_++] - '0');
      if (n > kLexNumberLimit) n = kLexNumberLimit;
    }
    return n;
  }

  void register_op(Command& cmd) {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '?') {
      ++pos_;
      cmd.op = Command::Op::Query;
    } else if (text_[pos_] == '=') {
      ++pos_;
      cmd.op = Command::Op::Set;
      cmd.value = number();
      if (cmd.value < 0) cmd.value = 0;  // "S0=" sets 0, as modems do
    }
  }

  // "+NAME", "+NAME?", "+NAME=?", "+NAME=values", each ended by ";", the
  // end of the line or by the next command's first character: values are
  // numbers, quoted strings and words (V34), so what follows a number that
  // is neither "," nor ";" starts the next command ("+FCLASS=0S37=0").
  bool extended(char sign, Command& cmd) {
    if (pos_ >= text_.size() || !is_letter(text_[pos_])) return false;
    cmd.name = sign;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) cmd.name += upper(text_[pos_++]);
    if (pos_ < text_.size() && text_[pos_] == '?') {
      ++pos_;
      cmd.op = Command::Op::Query;
    } else if (pos_ < text_.size() && text_[pos_] == '=') {
      ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '?') {
        ++pos_;
        cmd.op = Command::Op::Test;
      } else {
        cmd.op = Command::Op::Set;
        const std::size_t start = pos_;
        if (!values()) return false;
        cmd.text = std::string(text_.substr(start, pos_ - start));
      }
    }
    if (pos_ < text_.size() && text_[pos_] == ';') ++pos_;
    return true;
  }

  // The values of an extended command, separated by ",": each empty, a
  // number, a quoted string or a word running to the next "," or ";".
  bool values() {
    for (;;) {
      if (pos_ < text_.size() && text_[pos_] == '"') {
        const std::size_t close = text_.find('"', pos_ + 1);
        if (close == std::string_view::npos) return false;
        pos_ = close + 1;
      } else if (pos_ < text_.size() && is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      } else {
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ';') ++pos_;
      }
      if (pos_ >= text_.size() || text_[pos_] != ',') return true;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<Command>> lex_command_line(std::string_view text) { return Lexer(text).run(); }

}  // namespace modem
