#pragma once
// The modem's command state: takes the bytes the terminal sends there,
// runs each "AT" line (modem/command_line_editor.h, modem/command_lexer.h)
// against the profile and the table of commands (command_interpreter.cpp),
// and returns what the line asks of the modem, in order: replies to send,
// going on or off hook, dialling, answering, going back on line. It keeps
// no time and touches neither the cable nor the telephone line; the modem
// (modem/modem.h) carries the actions out.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "modem/command_lexer.h"
#include "modem/command_line_editor.h"
#include "modem/profile.h"
#include "pc/time.h"

namespace modem {

namespace action {
// Bytes to the terminal (a result code or an information text), framed with
// `cr` and `lf`, the S3 and S4 of when they were framed.
struct Reply {
  std::string bytes;
  char cr;
  char lf;
};
// On hook, back in command state; `why` is logged if a call was up.
struct HangUp {
  std::string_view why;
};
// Off hook without dialling (H1).
struct OffHook {};
// Off hook and dial: after `pause` (the commas), the digits kept by earlier
// D...; and `digits`; `quiet_answer` ("@") reports no answer as NO ANSWER.
// With `keep_digits` (a dial string ending in ";") the digits are only
// kept for the next D and the line goes on in command state.
struct Dial {
  std::string digits;
  pc::Time pause = 0;
  bool quiet_answer = false;
  bool keep_digits = false;
};
// Answer (A), whether anybody calls or not.
struct Answer {};
// Back on line with the call that is up (O); its CONNECT is a Reply after.
struct GoOnline {};
}  // namespace action

using Action = std::variant<action::Reply, action::HangUp, action::OffHook, action::Dial, action::Answer,
                            action::GoOnline>;

// What the commands of a line need to know of the modem as the line starts.
struct Situation {
  bool call_up = false;     // a call is up (in online command state)
  std::uint32_t speed = 0;  // its speed, for O's CONNECT
  bool dial_tone = true;    // the line gives dial tone (D)
};

class CommandInterpreter {
 public:
  // One byte the terminal sent in command state (its echo is the modem's):
  // when it ends a line, the line runs and what it asks is returned; while
  // a line is being typed, nothing.
  std::vector<Action> feed(std::uint8_t byte, const Situation& situation);

  const Profile& profile() const { return profile_; }
  // The line side counts rings in S1 and clears it.
  SRegisters& registers() { return profile_.s; }
  // DTR off under &D3: the stored profile comes back.
  void restore_stored_profile() { profile_ = stored_; }
  // DTR off under &D2 and &D3: the line being typed is dropped.
  void drop_line() { editor_.clear(); }

 private:
  enum class Outcome { Next, Error, Done };  // Done: the command gave its own result
  // One command the modem takes (command_interpreter.cpp holds the table of
  // them all).
  struct CommandSpec {
    std::string_view name;   // as the lexer names it: "E", "&C", "\\N", "*MM", "+FCLASS"
    int max;                 // basic: the highest number taken; extended: kNoValue (information) or not
    int Profile::*setting;   // where a basic command's number is kept; none: not kept
    Outcome (CommandInterpreter::*action)(const Command&);  // what it does besides; none: nothing
    std::string_view reply;  // extended: what "NAME?" reports, or "NAME" for information
    std::string_view range;  // extended: what "NAME=?" reports, and the values "NAME=" takes
    std::span<const int> stores;  // basic: what is kept for each number; empty: the number
  };
  static const CommandSpec kCommands[];
  static const CommandSpec* find_command(std::string_view name);

  void run_line(const std::string& text);
  Outcome execute(const Command& cmd);
  Outcome execute_basic(const CommandSpec& spec, const Command& cmd);
  Outcome execute_extended(const CommandSpec& spec, const Command& cmd);
  Outcome execute_register(const Command& cmd);
  Outcome dial(const std::string& text);
  // The commands' actions (kCommands).
  Outcome answer_command(const Command& cmd);
  Outcome flow_control_command(const Command& cmd);
  Outcome hook_command(const Command& cmd);
  Outcome identify_command(const Command& cmd);
  Outcome online_command(const Command& cmd);
  Outcome reset_command(const Command& cmd);
  Outcome factory_command(const Command& cmd);
  Outcome show_profile_command(const Command& cmd);
  Outcome store_profile_command(const Command& cmd);

  void hang_up(std::string_view why);
  void result(ResultCode code);
  void text(const std::vector<std::string>& lines);
  void reply(std::string bytes);

  Profile profile_;
  Profile stored_;  // &W keeps it (in memory only), Z brings it back
  int selected_register_ = 0;
  CommandLineEditor editor_;

  // While a line runs: what it has asked so far, and the modem as it will
  // be by then (a hang-up ends the call).
  std::vector<Action> actions_;
  Situation situation_;
};

}  // namespace modem
