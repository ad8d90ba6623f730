#include "modem/command_interpreter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace modem {

namespace {

// What I0..I9 report; I2 (a memory test elsewhere) reports nothing but OK.
constexpr std::array<const char*, 10> kIdentification{{
    "KESTREL", "000", "", "KESTREL emulated Hayes-command modem", "KESTREL",
    "KESTREL", "KESTREL", "KESTREL", "KESTREL", "KESTREL",
}};

// An extended command that takes no value (an information command); the
// others take the values their range ("=?") shows.
constexpr int kNoValue = -2;
constexpr int kRanged = 0;

// \Q0..\Q3 are the other dialect's &K: none, XON/XOFF, CTS only, RTS/CTS
// (CTS only is all a terminal sees of RTS/CTS here).
constexpr int kFlowOfBackslashQ[] = {0, 4, 3, 3};
// +IFC's second value is V.250's &K too: how the modem holds the terminal
// back (0 not, 1 XON/XOFF, 2 CTS); its first, how the terminal holds the
// modem, means nothing here.
constexpr int kFlowOfIfc[] = {0, 4, 3};

bool upper_is(char c, char u) { return c == u || c == u + ('a' - 'A'); }

bool is_number(std::string_view v) {
  return !v.empty() && v.size() <= 9 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Splits at the commas outside parentheses and quotes.
std::vector<std::string_view> split_top(std::string_view s) {
  std::vector<std::string_view> parts;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || (s[i] == ',' && depth == 0 && !quoted)) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    } else if (s[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && s[i] == '(') {
      ++depth;
    } else if (!quoted && s[i] == ')') {
      --depth;
    }
  }
  return parts;
}

// Whether one value is among the items of a range's group: "(0-2)",
// "(0,300,1200)", "(V21,V34,9-11)", or a bare "0".
bool value_in_group(std::string_view value, std::string_view group) {
  if (group.size() >= 2 && group.front() == '(' && group.back() == ')') group = group.substr(1, group.size() - 2);
  for (std::string_view item : split_top(group)) {
    const std::size_t dash = item.find('-');
    if (dash != std::string_view::npos && is_number(item.substr(0, dash)) && is_number(item.substr(dash + 1))) {
      if (is_number(value)) {
        const int n = std::stoi(std::string(value));
        if (n >= std::stoi(std::string(item.substr(0, dash))) && n <= std::stoi(std::string(item.substr(dash + 1))))
          return true;
      }
    } else if (is_number(item) && is_number(value)) {
      if (std::stoi(std::string(item)) == std::stoi(std::string(value))) return true;
    } else if (same_word(item, value)) {
      return true;
    }
  }
  return false;
}

// Whether an extended command's values ("2,2", "V34,1,,33600") are within
// the range it reports to "=?" ("+IFC: (0-2),(0-2)"): one group a value,
// no more values than groups; an empty value keeps the present setting, as
// V.250 has it.
bool values_within(std::string_view values, std::string_view range) {
  if (const std::size_t colon = range.find(": "); colon != std::string_view::npos) range = range.substr(colon + 2);
  const auto groups = split_top(range);
  const auto given = split_top(values);
  if (given.size() > groups.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i)
    if (!given[i].empty() && !value_in_group(given[i], groups[i])) return false;
  return true;
}

}  // namespace

// Every command the modem takes; any other gives ERROR. Many are those of
// the dialects (Hayes, Rockwell, USR, Microcom, Motorola) and of V.250 that
// dialers put in their init strings: they are taken in their usual ranges
// and have no effect here (the modem has no speaker, no error correction,
// no compression and no caller ID, and it keeps one stored profile, in
// memory). Where a dialect's command means a setting this modem has, it
// sets it (\Q and +IFC are &K).
const CommandInterpreter::CommandSpec CommandInterpreter::kCommands[] = {
    // Settings that act, in the order &V shows them.
    {"E", 1, &Profile::echo, nullptr, {}, {}, {}},
    {"L", 3, &Profile::loudness, nullptr, {}, {}, {}},
    {"M", 3, &Profile::speaker, nullptr, {}, {}, {}},
    {"Q", 1, &Profile::quiet, nullptr, {}, {}, {}},
    {"V", 1, &Profile::verbal, nullptr, {}, {}, {}},
    {"X", 7, &Profile::extended, nullptr, {}, {}, {}},  // X5..X7 (USR, ZyXEL, AT&T): as X4
    {"&C", 1, &Profile::dcd, nullptr, {}, {}, {}},
    {"&D", 3, &Profile::dtr, nullptr, {}, {}, {}},
    {"&K", 6, &Profile::flow, nullptr, {}, {}, {}},
    {"&S", 1, &Profile::dsr, nullptr, {}, {}, {}},
    {"\\Q", 3, &Profile::flow, nullptr, {}, {}, kFlowOfBackslashQ},
    // Actions.
    {"A", 0, nullptr, &CommandInterpreter::answer_command, {}, {}, {}},
    {"H", 1, nullptr, &CommandInterpreter::hook_command, {}, {}, {}},
    {"I", 9, nullptr, &CommandInterpreter::identify_command, {}, {}, {}},
    {"O", 1, nullptr, &CommandInterpreter::online_command, {}, {}, {}},
    {"Z", 2, nullptr, &CommandInterpreter::reset_command, {}, {}, {}},
    {"&F", 2, nullptr, &CommandInterpreter::factory_command, {}, {}, {}},
    {"&V", 1, nullptr, &CommandInterpreter::show_profile_command, {}, {}, {}},
    {"&W", 1, nullptr, &CommandInterpreter::store_profile_command, {}, {}, {}},
    // Taken, without effect here.
    {"B", 41, nullptr, nullptr, {}, {}, {}},   // modulation standard
    {"C", 1, nullptr, nullptr, {}, {}, {}},    // carrier on
    {"F", 10, nullptr, nullptr, {}, {}, {}},   // online echo (Hayes), line modulation (Rockwell)
    {"N", 1, nullptr, nullptr, {}, {}, {}},    // automode
    {"P", 0, nullptr, nullptr, {}, {}, {}},    // pulse dialling by default
    {"T", 0, nullptr, nullptr, {}, {}, {}},    // tone dialling by default
    {"W", 2, nullptr, nullptr, {}, {}, {}},    // connect message form
    {"Y", 1, nullptr, nullptr, {}, {}, {}},    // long space disconnect
    {"&A", 3, nullptr, nullptr, {}, {}, {}},   // ARQ result codes
    {"&B", 2, nullptr, nullptr, {}, {}, {}},   // fixed terminal rate
    {"&E", 15, nullptr, nullptr, {}, {}, {}},  // error control and flow
    {"&G", 2, nullptr, nullptr, {}, {}, {}},   // guard tone
    {"&H", 7, nullptr, nullptr, {}, {}, {}},   // transmit flow control
    {"&I", 5, nullptr, nullptr, {}, {}, {}},   // receive flow control
    {"&J", 1, nullptr, nullptr, {}, {}, {}},   // telephone jack
    {"&L", 1, nullptr, nullptr, {}, {}, {}},   // leased line
    {"&M", 5, nullptr, nullptr, {}, {}, {}},   // error control
    {"&N", 20, nullptr, nullptr, {}, {}, {}},  // link rate
    {"&P", 3, nullptr, nullptr, {}, {}, {}},   // pulse make/break ratio
    {"&Q", 9, nullptr, nullptr, {}, {}, {}},   // communication mode
    {"&R", 2, nullptr, nullptr, {}, {}, {}},   // RTS/CTS
    {"&T", 19, nullptr, nullptr, {}, {}, {}},  // test modes
    {"&X", 2, nullptr, nullptr, {}, {}, {}},   // transmit clock source
    {"&Y", 3, nullptr, nullptr, {}, {}, {}},   // profile at power-up
    {"\\A", 3, nullptr, nullptr, {}, {}, {}},  // MNP block size
    {"\\B", 9, nullptr, nullptr, {}, {}, {}},  // send a break
    {"\\C", 2, nullptr, nullptr, {}, {}, {}},  // auto-reliable buffering
    {"\\E", 1, nullptr, nullptr, {}, {}, {}},  // online echo
    {"\\G", 1, nullptr, nullptr, {}, {}, {}},  // modem-to-modem flow control
    {"\\H", 1, nullptr, nullptr, {}, {}, {}},  // link flow control
    {"\\J", 1, nullptr, nullptr, {}, {}, {}},  // terminal rate follows the line
    {"\\K", 7, nullptr, nullptr, {}, {}, {}},  // break handling
    {"\\L", 1, nullptr, nullptr, {}, {}, {}},  // MNP block mode
    {"\\N", 7, nullptr, nullptr, {}, {}, {}},  // error control mode
    {"\\T", 90, nullptr, nullptr, {}, {}, {}}, // inactivity timer
    {"\\V", 2, nullptr, nullptr, {}, {}, {}},  // protocol result codes
    {"\\X", 1, nullptr, nullptr, {}, {}, {}},  // XON/XOFF pass-through
    {"%C", 3, nullptr, nullptr, {}, {}, {}},   // data compression
    {"%E", 5, nullptr, nullptr, {}, {}, {}},   // line quality monitor
    {"\"H", 3, nullptr, nullptr, {}, {}, {}},  // V.42bis direction
    {"\"O", 250, nullptr, nullptr, {}, {}, {}}, // V.42bis string length
    {"-C", 2, nullptr, nullptr, {}, {}, {}},   // data calling tone
    {"-J", 1, nullptr, nullptr, {}, {}, {}},   // V.42 detection phase
    {"-K", 2, nullptr, nullptr, {}, {}, {}},   // MNP extended services
    // Motorola's: modulation, compression, error control, flow control,
    // DTE rate, speed matching, auto answer.
    {"*AA", 9, nullptr, nullptr, {}, {}, {}},
    {"*BD", 9, nullptr, nullptr, {}, {}, {}},
    {"*DC", 1, nullptr, nullptr, {}, {}, {}},
    {"*DE", 31, nullptr, nullptr, {}, {}, {}},
    {"*E", 9, nullptr, nullptr, {}, {}, {}},
    {"*EC", 3, nullptr, nullptr, {}, {}, {}},
    {"*F", 3, nullptr, nullptr, {}, {}, {}},
    {"*FL", 3, nullptr, nullptr, {}, {}, {}},
    {"*MF", 1, nullptr, nullptr, {}, {}, {}},
    {"*MM", 31, nullptr, nullptr, {}, {}, {}},
    {"*SC", 1, nullptr, nullptr, {}, {}, {}},
    {"*SM", 3, nullptr, nullptr, {}, {}, {}},
    // The extended syntax: data only, no caller ID, the terminal's own
    // speed; the settings of error control, compression and the rest are
    // checked against their ranges and kept nowhere.
    {"+FCLASS", kRanged, nullptr, nullptr, "0", "0", {}},
    {"+GMI", kNoValue, nullptr, nullptr, "KESTREL", {}, {}},
    {"+GMM", kNoValue, nullptr, nullptr, "KESTREL emulated Hayes-command modem", {}, {}},
    {"+GMR", kNoValue, nullptr, nullptr, "1.0", {}, {}},
    {"+GSN", kNoValue, nullptr, nullptr, "0", {}, {}},
    // The 3GPP names, which probing tries before the V.250 ones.
    {"+CGMI", kNoValue, nullptr, nullptr, "KESTREL", {}, {}},
    {"+CGMM", kNoValue, nullptr, nullptr, "KESTREL emulated Hayes-command modem", {}, {}},
    {"+CGMR", kNoValue, nullptr, nullptr, "1.0", {}, {}},
    {"+CGSN", kNoValue, nullptr, nullptr, "0", {}, {}},
    {"+GCAP", kNoValue, nullptr, nullptr, "+GCAP: +FCLASS, +MS", {}, {}},
    {"+IFC", kRanged, nullptr, &CommandInterpreter::flow_control_command, {}, "+IFC: (0-2),(0-2)", {}},
    {"+ICF", kRanged, nullptr, nullptr, "+ICF: 3,3", "+ICF: (0-6),(0-3)", {}},
    {"+IPR", kRanged, nullptr, nullptr, "+IPR: 0", "+IPR: (0,300,1200,2400,4800,9600,19200,38400,57600,115200)", {}},
    {"+ILRR", kRanged, nullptr, nullptr, "+ILRR: 0", "+ILRR: (0,1)", {}},
    {"+MS", kRanged, nullptr, nullptr, "+MS: V34,1,300,33600,300,33600",
     "+MS: (B103,B212,V21,V22,V22B,V23C,V32,V32B,V34,V90,V92,0-3,9-11,56,64,69),(0,1),(0,300-56000),(0,300-56000),"
     "(0,300-33600),(0,300-33600)", {}},
    {"+MR", kRanged, nullptr, nullptr, "+MR: 0", "+MR: (0-2)", {}},
    {"+ES", kRanged, nullptr, nullptr, "+ES: 3,0,2", "+ES: (0-4,6,7),(0-4),(1-4,6)", {}},
    {"+EB", kRanged, nullptr, nullptr, "+EB: 1,0,30", "+EB: (0-3),(0,1),(0-254)", {}},
    {"+ER", kRanged, nullptr, nullptr, "+ER: 0", "+ER: (0,1)", {}},
    {"+ESR", kRanged, nullptr, nullptr, "+ESR: 1", "+ESR: (0,1)", {}},
    {"+ETBM", kRanged, nullptr, nullptr, "+ETBM: 1,1,20", "+ETBM: (0-2),(0-2),(0-30)", {}},
    {"+DS", kRanged, nullptr, nullptr, "+DS: 3,0,2048,32", "+DS: (0-3),(0,1),(512-2048),(6-32)", {}},
    {"+DCS", kRanged, nullptr, nullptr, "+DCS: 1,1", "+DCS: (0,1),(0,1)", {}},
    {"+DR", kRanged, nullptr, nullptr, "+DR: 0", "+DR: (0,1)", {}},
    {"+VCID", kRanged, nullptr, nullptr, "+VCID: 0", "+VCID: (0-2)", {}},
    {"#CID", kRanged, nullptr, nullptr, "0", "(0-2)", {}},
    {"#CLS", kRanged, nullptr, nullptr, "0", "0", {}},  // data only, as +FCLASS
};

const CommandInterpreter::CommandSpec* CommandInterpreter::find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

std::vector<Action> CommandInterpreter::feed(std::uint8_t byte, const Situation& situation) {
  situation_ = situation;
  switch (editor_.feed(byte, profile_.s[sreg::kCarriageReturn], profile_.s[sreg::kBackspace])) {
    case CommandLineEditor::Status::Pending:
      break;
    case CommandLineEditor::Status::Line:
      run_line(editor_.line());
      break;
    case CommandLineEditor::Status::Overflow:
      result(ResultCode::Error);
      break;
  }
  return std::exchange(actions_, {});
}

// Each action is planned as its command runs, so that what the modem does
// comes in the order of the commands; a reply is framed as the profile
// stands at its command.
void CommandInterpreter::run_line(const std::string& text) {
  const auto commands = lex_command_line(text);
  if (!commands) {
    result(ResultCode::Error);
    return;
  }
  // Commands run in order; an error stops the line, what ran before stays.
  for (const Command& cmd : *commands) {
    switch (execute(cmd)) {
      case Outcome::Next:
        break;
      case Outcome::Error:
        result(ResultCode::Error);
        return;
      case Outcome::Done:
        return;
    }
  }
  result(ResultCode::Ok);
}

CommandInterpreter::Outcome CommandInterpreter::execute(const Command& cmd) {
  switch (cmd.kind) {
    case Command::Kind::Dial:
      return dial(cmd.text);
    case Command::Kind::Register:
      return execute_register(cmd);
    case Command::Kind::Basic:
    case Command::Kind::Extended:
      break;
  }
  const CommandSpec* spec = find_command(cmd.name);
  if (!spec) return Outcome::Error;
  return cmd.kind == Command::Kind::Basic ? execute_basic(*spec, cmd) : execute_extended(*spec, cmd);
}

// A letter and its number: a missing number counts as 0.
CommandInterpreter::Outcome CommandInterpreter::execute_basic(const CommandSpec& spec, const Command& cmd) {
  const int number = std::max(cmd.number, 0);
  if (number > spec.max) return Outcome::Error;
  if (spec.setting) profile_.*spec.setting = spec.stores.empty() ? number : spec.stores[static_cast<std::size_t>(number)];
  return spec.action ? (this->*spec.action)(cmd) : Outcome::Next;
}

// The extended syntax: "NAME=values" sets (here: is checked and taken),
// "NAME?" reports, "NAME=?" tells the range, "NAME" alone reports an
// information command or takes a setting's default. A command with an
// action keeps its setting and reports it itself.
CommandInterpreter::Outcome CommandInterpreter::execute_extended(const CommandSpec& spec, const Command& cmd) {
  switch (cmd.op) {
    case Command::Op::None:
      if (spec.max == kNoValue) text({std::string(spec.reply)});
      return Outcome::Next;
    case Command::Op::Set:
      if (spec.max == kNoValue || !values_within(cmd.text, spec.range)) return Outcome::Error;
      return spec.action ? (this->*spec.action)(cmd) : Outcome::Next;
    case Command::Op::Query:
      if (spec.max == kNoValue) return Outcome::Error;
      if (spec.action) return (this->*spec.action)(cmd);
      text({std::string(spec.reply)});
      return Outcome::Next;
    case Command::Op::Test:
      if (!spec.range.empty()) text({std::string(spec.range)});
      return Outcome::Next;
  }
  return Outcome::Error;
}

CommandInterpreter::Outcome CommandInterpreter::answer_command(const Command&) {
  if (situation_.call_up) return Outcome::Error;
  actions_.emplace_back(action::Answer{});
  return Outcome::Done;
}

CommandInterpreter::Outcome CommandInterpreter::flow_control_command(const Command& cmd) {
  if (cmd.op == Command::Op::Set) {
    // Checked against the range already: a second value, if given, is 0..2.
    const std::size_t comma = cmd.text.find(',');
    if (comma != std::string::npos && comma + 1 < cmd.text.size())
      profile_.flow = kFlowOfIfc[cmd.text[comma + 1] - '0'];
    return Outcome::Next;
  }
  const int flow = profile_.flow;
  const int ifc = flow == 3 || flow == 6 ? 2 : flow == 4 || flow == 5 ? 1 : 0;
  text({"+IFC: " + std::to_string(ifc) + "," + std::to_string(ifc)});
  return Outcome::Next;
}

CommandInterpreter::Outcome CommandInterpreter::hook_command(const Command& cmd) {
  if (cmd.number <= 0) {
    hang_up("hang up");
    return Outcome::Next;
  }
  if (situation_.call_up) return Outcome::Error;
  actions_.emplace_back(action::OffHook{});
  return Outcome::Next;
}

CommandInterpreter::Outcome CommandInterpreter::identify_command(const Command& cmd) {
  const std::string_view id = kIdentification[static_cast<std::size_t>(std::max(cmd.number, 0))];
  if (!id.empty()) text({std::string(id)});
  return Outcome::Next;
}

CommandInterpreter::Outcome CommandInterpreter::online_command(const Command&) {
  if (!situation_.call_up) return Outcome::Error;
  actions_.emplace_back(action::GoOnline{});
  result(ResultCode::Connect);
  return Outcome::Done;
}

// Z0..Z2 alike: there is one stored profile. Unlike some modems, the rest
// of the line runs: "ATZ S0=1" must work.
CommandInterpreter::Outcome CommandInterpreter::reset_command(const Command&) {
  hang_up("hang up (reset)");
  profile_ = stored_;
  return Outcome::Next;
}

// &F0..&F2 alike: one factory profile.
CommandInterpreter::Outcome CommandInterpreter::factory_command(const Command&) {
  profile_ = Profile{};
  return Outcome::Next;
}

CommandInterpreter::Outcome CommandInterpreter::show_profile_command(const Command&) {
  std::vector<std::string> lines;
  for (const auto& [title, profile] : {std::pair{"ACTIVE PROFILE:", &profile_}, {"STORED PROFILE:", &stored_}}) {
    lines.emplace_back(title);
    std::string settings;
    for (const CommandSpec& spec : kCommands)
      if (spec.setting && spec.stores.empty())  // \Q shows as the &K it sets
        settings += (settings.empty() ? "" : " ") + std::string(spec.name) + std::to_string(profile->*spec.setting);
    lines.push_back(settings);
    // The registers that mean something here.
    std::string registers;
    for (int n = 0; n <= sreg::kGuardTime; ++n) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%sS%02d:%03d", n % 8 == 0 ? "" : " ", n, profile->s[n]);
      registers += buf;
      if (n % 8 == 7 || n == sreg::kGuardTime) {
        lines.push_back(registers);
        registers.clear();
      }
    }
  }
  text(lines);
  return Outcome::Next;
}

CommandInterpreter::Outcome CommandInterpreter::store_profile_command(const Command&) {
  stored_ = profile_;
  return Outcome::Next;
}

CommandInterpreter::Outcome CommandInterpreter::execute_register(const Command& cmd) {
  if (cmd.number >= 0) {
    if (!SRegisters::exists(cmd.number)) return Outcome::Error;
    selected_register_ = cmd.number;
  }
  switch (cmd.op) {
    case Command::Op::None:
      return Outcome::Next;
    case Command::Op::Set:
      if (cmd.value > 255) return Outcome::Error;
      profile_.s[selected_register_] = static_cast<std::uint8_t>(cmd.value);
      return Outcome::Next;
    case Command::Op::Query: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%03d", profile_.s[selected_register_]);
      text({buf});
      return Outcome::Next;
    }
    case Command::Op::Test:  // the lexer gives it to extended commands only
      break;
  }
  return Outcome::Error;
}

// A dial string: "T" or "P" (tone or pulse, both the same here), digits and
// "*#ABCD", "," (pause S8 seconds), "W" (wait for dial tone: there always is
// one at once), "@" (report NO ANSWER rather than NO CARRIER), "!" (flash:
// nothing), blanks, "-", "(", ")" (ignored), and ";" at the end (return to
// command state and keep the digits for the next D). A string with a ":"
// after an optional leading T or P is an address, host:port, dialled as it
// stands.
CommandInterpreter::Outcome CommandInterpreter::dial(const std::string& text) {
  if (situation_.call_up) return Outcome::Error;
  std::string rest = text;
  if (!rest.empty() && (upper_is(rest[0], 'T') || upper_is(rest[0], 'P'))) rest.erase(0, 1);
  action::Dial dial;
  if (rest.find(':') != std::string::npos) {
    dial.digits = rest;
  } else {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd'))
        dial.digits += static_cast<char>(c >= 'a' ? c - ('a' - 'A') : c);
      else if (c == ',')
        dial.pause += profile_.s.seconds(sreg::kCommaPause);
      else if (c == ';' && i + 1 == rest.size())
        dial.keep_digits = true;
      else if (c == '@')
        dial.quiet_answer = true;
      else if (!(upper_is(c, 'T') || upper_is(c, 'P') || upper_is(c, 'W') || c == '!' || c == '-' ||
                 c == '(' || c == ')'))
        return Outcome::Error;
    }
  }
  if (!situation_.dial_tone) {
    hang_up({});
    result(ResultCode::NoDialtone);
    return Outcome::Done;
  }
  const bool goes_on = dial.keep_digits;
  actions_.emplace_back(std::move(dial));
  return goes_on ? Outcome::Next : Outcome::Done;
}

void CommandInterpreter::hang_up(std::string_view why) {
  actions_.emplace_back(action::HangUp{why});
  situation_.call_up = false;
}

void CommandInterpreter::result(ResultCode code) { reply(profile_.result(code, situation_.speed)); }

void CommandInterpreter::text(const std::vector<std::string>& lines) { reply(profile_.text(lines)); }

void CommandInterpreter::reply(std::string bytes) {
  if (!bytes.empty()) actions_.emplace_back(action::Reply{std::move(bytes), profile_.cr(), profile_.lf()});
}

}  // namespace modem
