#include "modem/command_lexer.h"

#include <cctype>

namespace modem {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::optional<std::vector<Command>> run() {
    std::vector<Command> out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      Command cmd;
      if (c == '&') {
        if (pos_ >= text_.size() || !is_letter(text_[pos_])) return std::nullopt;
        cmd.kind = Command::Kind::Extended;
        cmd.letter = upper(text_[pos_++]);
        cmd.number = number();
      } else if (c == 'D' || c == 'd') {
        cmd.kind = Command::Kind::Dial;
        cmd.letter = 'D';
        cmd.dial = std::string(text_.substr(pos_));
        pos_ = text_.size();
      } else if (c == 'S' || c == 's') {
        cmd.kind = Command::Kind::Register;
        cmd.letter = 'S';
        cmd.number = number();
        if (cmd.number < 0) return std::nullopt;
        if (!register_op(cmd)) return std::nullopt;
      } else if (c == '=' || c == '?') {
        --pos_;
        cmd.kind = Command::Kind::Register;
        cmd.letter = 'S';
        if (!register_op(cmd)) return std::nullopt;
      } else if (is_letter(c)) {
        cmd.letter = upper(c);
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

  bool register_op(Command& cmd) {
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == '?') {
      ++pos_;
      cmd.op = Command::Op::Query;
    } else if (text_[pos_] == '=') {
      ++pos_;
      cmd.op = Command::Op::Set;
      cmd.value = number();
      if (cmd.value < 0) cmd.value = 0;  // "S0=" sets 0, as modems do
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<Command>> lex_command_line(std::string_view text) { return Lexer(text).run(); }

}  // namespace modem
