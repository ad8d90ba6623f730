#include "modem/modem.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace modem {

namespace {

constexpr pc::Time kRingPeriod = 3 * pc::kSecond;
constexpr pc::Time kRingLength = 1 * pc::kSecond;
constexpr pc::Time kRingCountReset = 8 * pc::kSecond;  // S1 clears after this without a ring
constexpr std::uint32_t kDefaultTerminalSpeed = 9600;   // a port at divisor 0 (a bare UART, a program's 0)

// What I0..I9 report; I2 (a memory test elsewhere) reports nothing but OK.
constexpr std::array<const char*, 10> kIdentification{{
    "KESTREL", "000", "", "KESTREL emulated Hayes-command modem", "KESTREL",
    "KESTREL", "KESTREL", "KESTREL", "KESTREL", "KESTREL",
}};

// An extended command's value that is not a number: anything goes.
constexpr int kAnyText = -1;
// An extended command that takes no value (an information command).
constexpr int kNoValue = -2;

// The most the modem's buffer holds before it holds the terminal back:
// about a second of what drains it at `char_time` a byte.
constexpr std::size_t kLeastMark = 64;
std::size_t high_mark(pc::Time char_time) {
  return std::clamp<std::size_t>(static_cast<std::size_t>(pc::kSecond / char_time), kLeastMark, 4096);
}

bool upper_is(char c, char u) { return c == u || c == u + ('a' - 'A'); }

// Whether an extended command's values ("2,2", "0") are numbers within 0..max.
bool values_within(const std::string& values, int max) {
  if (max == kAnyText) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = std::min(values.find(',', start), values.size());
    // An empty value keeps the present setting, as V.250 has it.
    const std::string_view v = std::string_view(values).substr(start, comma - start);
    if (v.size() > 6 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (!v.empty() && std::stoi(std::string(v)) > max) return false;
    if (comma == values.size()) return true;
    start = comma + 1;
  }
}

}  // namespace

// Every command the modem takes; any other gives ERROR. Many are those of
// the common dialect and of V.250 that dialers put in their init strings:
// they are taken in their usual ranges and have no effect here (the modem
// has no speaker, no error correction, no compression and no caller ID, and
// it keeps one stored profile, in memory).
const Modem::CommandSpec Modem::kCommands[] = {
    // Settings that act, in the order &V shows them.
    {"E", 1, &Profile::echo, nullptr, {}, {}},
    {"L", 3, &Profile::loudness, nullptr, {}, {}},
    {"M", 3, &Profile::speaker, nullptr, {}, {}},
    {"Q", 1, &Profile::quiet, nullptr, {}, {}},
    {"V", 1, &Profile::verbal, nullptr, {}, {}},
    {"X", 4, &Profile::extended, nullptr, {}, {}},
    {"&C", 1, &Profile::dcd, nullptr, {}, {}},
    {"&D", 3, &Profile::dtr, nullptr, {}, {}},
    {"&K", 6, &Profile::flow, nullptr, {}, {}},
    {"&S", 1, &Profile::dsr, nullptr, {}, {}},
    // Actions.
    {"A", 0, nullptr, &Modem::answer_command, {}, {}},
    {"H", 1, nullptr, &Modem::hook_command, {}, {}},
    {"I", 9, nullptr, &Modem::identify_command, {}, {}},
    {"O", 1, nullptr, &Modem::online_command, {}, {}},
    {"Z", 2, nullptr, &Modem::reset_command, {}, {}},
    {"&F", 2, nullptr, &Modem::factory_command, {}, {}},
    {"&V", 1, nullptr, &Modem::show_profile_command, {}, {}},
    {"&W", 1, nullptr, &Modem::store_profile_command, {}, {}},
    // Taken, without effect here.
    {"B", 41, nullptr, nullptr, {}, {}},  // modulation standard
    {"N", 1, nullptr, nullptr, {}, {}},   // automode
    {"P", 0, nullptr, nullptr, {}, {}},   // pulse dialling by default
    {"T", 0, nullptr, nullptr, {}, {}},   // tone dialling by default
    {"W", 2, nullptr, nullptr, {}, {}},   // connect message form
    {"Y", 1, nullptr, nullptr, {}, {}},   // long space disconnect
    {"&A", 3, nullptr, nullptr, {}, {}},  // ARQ result codes
    {"&B", 2, nullptr, nullptr, {}, {}},  // fixed terminal rate
    {"&E", 15, nullptr, nullptr, {}, {}}, // error control and flow
    {"&G", 2, nullptr, nullptr, {}, {}},  // guard tone
    {"&H", 7, nullptr, nullptr, {}, {}},  // transmit flow control
    {"&I", 5, nullptr, nullptr, {}, {}},  // receive flow control
    {"&J", 1, nullptr, nullptr, {}, {}},  // telephone jack
    {"&L", 1, nullptr, nullptr, {}, {}},  // leased line
    {"&M", 5, nullptr, nullptr, {}, {}},  // error control
    {"&N", 20, nullptr, nullptr, {}, {}}, // link rate
    {"&P", 3, nullptr, nullptr, {}, {}},  // pulse make/break ratio
    {"&Q", 9, nullptr, nullptr, {}, {}},  // communication mode
    {"&R", 2, nullptr, nullptr, {}, {}},  // RTS/CTS
    {"&T", 19, nullptr, nullptr, {}, {}}, // test modes
    {"&X", 2, nullptr, nullptr, {}, {}},  // transmit clock source
    {"&Y", 3, nullptr, nullptr, {}, {}},  // profile at power-up
    {"\\N", 7, nullptr, nullptr, {}, {}}, // error control mode
    {"%C", 3, nullptr, nullptr, {}, {}},  // data compression
    {"%E", 5, nullptr, nullptr, {}, {}},  // line quality monitor
    // The extended syntax: data only, no caller ID, the terminal's own speed.
    {"+FCLASS", 0, nullptr, nullptr, "0", "0"},
    {"+GMI", kNoValue, nullptr, nullptr, "KESTREL", {}},
    {"+GMM", kNoValue, nullptr, nullptr, "KESTREL emulated Hayes-command modem", {}},
    {"+GMR", kNoValue, nullptr, nullptr, "1.0", {}},
    {"+GCAP", kNoValue, nullptr, nullptr, "+GCAP: +FCLASS, +MS", {}},
    {"+IFC", 2, nullptr, nullptr, "+IFC: 2,2", "+IFC: (0-2),(0-2)"},
    {"+IPR", 115200, nullptr, nullptr, "+IPR: 0", "+IPR: (0,300,1200,2400,4800,9600,19200,38400,57600,115200)"},
    {"+MS", kAnyText, nullptr, nullptr, "+MS: V34,1,300,33600,300,33600",
     "+MS: (V21,V22,V22B,V32,V32B,V34),(0,1),(300-33600),(300-33600),(300-33600),(300-33600)"},
    {"+VCID", 2, nullptr, nullptr, "+VCID: 0", "+VCID: (0-2)"},
    {"#CID", 2, nullptr, nullptr, "0", "(0-2)"},
};

const Modem::CommandSpec* Modem::find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

Modem::Modem(Clock clock, TelephoneLine& line) : clock_(std::move(clock)), line_(line) {}

// --- The cable ---------------------------------------------------------------

void Modem::attach(pc::SerialPort* port) {
  port_ = port;
  report_signals(true);
}

void Modem::transmit(std::uint8_t byte) {
  advance(clock_());
  switch (state_) {
    case State::Command:
    case State::OnlineCommand:
      dialogue_from_terminal(byte);
      command_byte(byte);
      break;
    case State::Dialling:
    case State::Answering:
      // Any key but the line feed that follows the command line gives up.
      if (byte != profile_.s[sreg::kLineFeed]) {
        log("aborted by the terminal");
        hang_up();
        result(ResultCode::NoCarrier);
      }
      break;
    case State::Online:
      online_byte(byte);
      break;
  }
  update_flow();
  report_signals();
}

void Modem::set_control(const pc::ModemControl& control) {
  advance(clock_());
  const bool dtr_fell = control_.dtr && !control.dtr;
  control_ = control;
  if (!dtr_fell) return;
  switch (profile_.dtr) {
    case 0:
      break;
    case 1:
      if (state_ == State::Online) {
        state_ = State::OnlineCommand;
        result(ResultCode::Ok);
      }
      break;
    default: {
      const bool had_call = call_up_ || state_ == State::Dialling || state_ == State::Answering;
      if (had_call || off_hook_) {
        log("DTR dropped: hang up");
        hang_up();
      }
      if (profile_.dtr == 3) profile_ = stored_;
      editor_.clear();
      if (had_call) result(ResultCode::NoCarrier);
      break;
    }
  }
  report_signals();
}

void Modem::set_break(bool) {}

void Modem::set_line(const pc::LineSettings& line) {
  line_settings_ = line;
  line_reported_ = true;
}

// The speed the terminal's port is programmed to, as a UART reports it
// (set_line); a port that never reports (a pty) is asked each time.
pc::LineSettings Modem::terminal_line() const {
  pc::LineSettings l = line_reported_ || !port_ ? line_settings_ : port_->line();
  if (l.divisor == 0) l.divisor = static_cast<std::uint16_t>(115200 / kDefaultTerminalSpeed);
  return l;
}

pc::Time Modem::terminal_char_time() const {
  const pc::LineSettings l = terminal_line();
  return l.frame_bits() * pc::kSecond / l.baud();
}

pc::Time Modem::line_char_time() const { return 10 * pc::kSecond / std::max<std::uint32_t>(speed_, 1); }

pc::ModemSignals Modem::signals() const {
  pc::ModemSignals s;
  s.cts = !(holding_ && (profile_.flow == 3 || profile_.flow == 6));
  s.dsr = profile_.dsr == 0 || call_up_;
  s.ri = ri_;
  s.dcd = profile_.dcd == 0 || call_up_;
  return s;
}

// What the terminal fills: on line the queue towards the line; otherwise
// the echo (and replies) towards the terminal. On line the far end's bytes
// go that way, at the line's speed, and do not count.
std::size_t Modem::backlog() const { return state_ == State::Online ? to_line_.size() : to_terminal_.size(); }

std::size_t Modem::backlog_mark() const {
  return high_mark(state_ == State::Online ? line_char_time() : terminal_char_time());
}

// The line's events wait at the line while about a second's worth of bytes
// waits for the terminal: a far end faster than the terminal (or a terminal
// held back) is held back in its turn, and nothing here grows with what it
// sends.
bool Modem::takes_from_line() const {
  // Below the least mark the terminal's speed need not be asked (a pty is
  // asked by a system call).
  return to_terminal_.size() < kLeastMark || to_terminal_.size() < high_mark(terminal_char_time());
}

void Modem::hold_terminal(bool held) {
  if (terminal_held_ && !held) terminal_free_ = std::max(terminal_free_, advance_now_);
  terminal_held_ = held;
}

// full() goes on at the high mark and off at half of it.
void Modem::update_flow() {
  const std::size_t queued = backlog();
  if (queued == 0) {
    holding_ = false;  // without asking the terminal's speed (a pty is asked by a system call)
  } else {
    const std::size_t mark = backlog_mark();
    holding_ = holding_ ? queued > mark / 2 : queued >= mark;
  }
  if (to_line_.size() < kBufferLimit / 2 && to_terminal_.size() < kBufferLimit / 2) overflowed_ = false;
}

std::size_t Modem::room() const {
  if (holding_) return 0;
  const std::size_t queued = backlog(), mark = backlog_mark();
  return queued < mark ? mark - queued : 0;
}

void Modem::report_signals(bool force) {
  const pc::ModemSignals s = signals();
  if (!force && s == reported_) return;
  reported_ = s;
  if (port_) port_->set_signals(s);
}

// --- Time ---------------------------------------------------------------------

pc::Time Modem::next_event() const {
  pc::Time t = takes_from_line() ? line_.next_event() : pc::kNever;
  if (!to_terminal_.empty() && !terminal_held_) t = std::min(t, terminal_free_);
  if (!to_line_.empty()) t = std::min(t, line_free_);
  // Pairwise, not through an initializer list: this is asked after every
  // bus access of the machine.
  t = std::min(t, std::min(ri_off_, next_ring_));
  t = std::min(t, std::min(ring_count_reset_, dial_at_));
  return std::min(t, std::min(carrier_deadline_, escape_at_));
}

void Modem::advance(pc::Time now) {
  advance_now_ = std::max(advance_now_, now);
  for (;;) {
    const pc::Time t = next_event();
    if (t > advance_now_) break;
    step(std::max(t, now_));
  }
  now_ = std::max(now_, advance_now_);
  update_flow();
  report_signals();
}

void Modem::step(pc::Time t) {
  now_ = t;
  while (takes_from_line() && line_.next_event() <= t) {
    const auto ev = line_.take(t);
    if (!ev) break;
    line_event(*ev);
  }
  if (!to_terminal_.empty() && !terminal_held_ && terminal_free_ <= t) {
    const std::uint8_t b = to_terminal_.front();
    to_terminal_.pop_front();
    if (port_) port_->receive(pc::ReceivedByte{b});
    // A UART holds one byte: never two within one character time of what
    // the port has seen, however late the machine came round. A buffered
    // terminal keeps to the character times as they fell due.
    terminal_free_ = (terminal_buffered_ ? t : advance_now_) + terminal_char_time();
  }
  if (!to_line_.empty() && line_free_ <= t) {
    const std::uint8_t b = to_line_.front();
    to_line_.pop_front();
    line_free_ = t + line_char_time();
    line_.send(line_free_, b);
  }
  if (ri_off_ <= t) {
    ri_ = false;
    ri_off_ = pc::kNever;
  }
  if (ring_count_reset_ <= t) {
    profile_.s[sreg::kRingCount] = 0;
    ring_count_reset_ = pc::kNever;
  }
  if (next_ring_ <= t) ring();
  if (dial_at_ <= t) {
    dial_at_ = pc::kNever;
    log("dialling " + number_);
    line_.dial(t, number_, terminal_speed());
  }
  if (carrier_deadline_ <= t) {
    log("no carrier within S7");
    hang_up();
    result(quiet_answer_ ? ResultCode::NoAnswer : ResultCode::NoCarrier);
  }
  if (escape_at_ <= t) {
    escape_at_ = pc::kNever;
    escape_count_ = 0;
    state_ = State::OnlineCommand;
    log("escape: command state");
    dialogue_line(now_, true, "+++");
    result(ResultCode::Ok);
  }
}

// --- The line -----------------------------------------------------------------

void Modem::line_event(const LineEvent& ev) {
  switch (ev.kind) {
    case LineEvent::Kind::Incoming:
      if (state_ == State::Command && !off_hook_ && !incoming_) {
        incoming_ = true;
        next_ring_ = now_;
      }
      break;
    case LineEvent::Kind::CallerGone:
      if (!incoming_) break;
      incoming_ = false;
      next_ring_ = pc::kNever;
      if (state_ == State::Answering) {
        log("caller gone");
        hang_up();
        result(ResultCode::NoCarrier);
      }
      break;
    case LineEvent::Kind::Connected:
      if (state_ == State::Dialling || state_ == State::Answering)
        connected(ev.speed);
      else
        line_.on_hook(now_);  // nobody here wants that call any more
      break;
    case LineEvent::Kind::Busy:
      if (state_ == State::Dialling) {
        log("busy");
        hang_up();
        result(ResultCode::Busy);
      }
      break;
    case LineEvent::Kind::Data:
      // In online command state the far end's bytes are dropped.
      if (state_ == State::Online) {
        if (to_terminal_.empty()) terminal_free_ = std::max(terminal_free_, now_);
        to_terminal_.push_back(ev.byte);
      }
      break;
    case LineEvent::Kind::HungUp:
      if (call_up_ || state_ == State::Dialling || state_ == State::Answering) call_ended();
      break;
  }
}

void Modem::ring() {
  if (!incoming_ || state_ != State::Command || off_hook_) {
    next_ring_ = pc::kNever;
    return;
  }
  ri_ = true;
  ri_off_ = now_ + kRingLength;
  auto& rings = profile_.s[sreg::kRingCount];
  if (rings < 255) ++rings;
  ring_count_reset_ = now_ + kRingCountReset;
  log("RING " + std::to_string(rings));
  result(ResultCode::Ring);
  next_ring_ = now_ + kRingPeriod;
  const int answer_after = profile_.s[sreg::kAutoAnswerRings];
  if (answer_after > 0 && rings >= answer_after && may_answer()) answer();
}

void Modem::connected(std::uint32_t speed) {
  call_up_ = true;
  speed_ = speed;
  state_ = State::Online;
  incoming_ = false;
  dial_at_ = carrier_deadline_ = pc::kNever;
  line_free_ = now_;
  last_from_terminal_ = now_;
  escape_count_ = 0;
  log("CONNECT " + std::to_string(speed));
  result(ResultCode::Connect);
}

void Modem::call_ended() {
  log(call_up_ ? "NO CARRIER: the call ended" : "NO CARRIER: the call did not go through");
  hang_up();
  result(ResultCode::NoCarrier);
}

void Modem::hang_up() {
  if (off_hook_ || call_up_) line_.on_hook(now_);
  off_hook_ = false;
  call_up_ = false;
  state_ = State::Command;
  dial_at_ = carrier_deadline_ = escape_at_ = pc::kNever;
  escape_count_ = 0;
  to_line_.clear();
  dial_prefix_.clear();  // digits kept by ";" belong to the call being placed
  // The command line being typed stays: a call that ends under it (NO
  // CARRIER while "AT S0=1 H" is on its way) must not eat half of it.
}

// --- Command state --------------------------------------------------------------

void Modem::command_byte(std::uint8_t byte) {
  if (profile_.echo && !lost_to_overflow(to_terminal_.size())) to_terminal(std::string(1, static_cast<char>(byte)));
  switch (editor_.feed(byte, profile_.s[sreg::kCarriageReturn], profile_.s[sreg::kBackspace])) {
    case CommandLineEditor::Status::Pending:
      break;
    case CommandLineEditor::Status::Line:
      execute_line(editor_.line());
      break;
    case CommandLineEditor::Status::Overflow:
      result(ResultCode::Error);
      break;
  }
}

void Modem::execute_line(const std::string& text) {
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

Modem::Outcome Modem::execute(const Command& cmd) {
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
Modem::Outcome Modem::execute_basic(const CommandSpec& spec, const Command& cmd) {
  if (std::max(cmd.number, 0) > spec.max) return Outcome::Error;
  if (spec.setting) profile_.*spec.setting = std::max(cmd.number, 0);
  return spec.action ? (this->*spec.action)(cmd) : Outcome::Next;
}

// The extended syntax: "NAME=values" sets (here: is checked and taken),
// "NAME?" reports, "NAME=?" tells the range, "NAME" alone reports an
// information command or takes a setting's default.
Modem::Outcome Modem::execute_extended(const CommandSpec& spec, const Command& cmd) {
  switch (cmd.op) {
    case Command::Op::None:
      if (spec.max == kNoValue) text(std::string(spec.reply));
      return Outcome::Next;
    case Command::Op::Set:
      return spec.max != kNoValue && values_within(cmd.text, spec.max) ? Outcome::Next : Outcome::Error;
    case Command::Op::Query:
      if (spec.max == kNoValue) return Outcome::Error;
      text(std::string(spec.reply));
      return Outcome::Next;
    case Command::Op::Test:
      if (!spec.range.empty()) text(std::string(spec.range));
      return Outcome::Next;
  }
  return Outcome::Error;
}

Modem::Outcome Modem::answer_command(const Command&) { return answer(); }

Modem::Outcome Modem::hook_command(const Command& cmd) {
  if (cmd.number <= 0) {
    if (call_up_) log("hang up");
    hang_up();
    return Outcome::Next;
  }
  if (call_up_) return Outcome::Error;
  off_hook_ = true;
  incoming_ = false;
  line_.off_hook(now_);
  return Outcome::Next;
}

Modem::Outcome Modem::identify_command(const Command& cmd) {
  const std::string_view id = kIdentification[static_cast<std::size_t>(std::max(cmd.number, 0))];
  if (!id.empty()) text(std::string(id));
  return Outcome::Next;
}

Modem::Outcome Modem::online_command(const Command&) {
  if (!call_up_) return Outcome::Error;
  state_ = State::Online;
  last_from_terminal_ = now_;
  result(ResultCode::Connect);
  return Outcome::Done;
}

// Z0..Z2 alike: there is one stored profile. Unlike some modems, the rest
// of the line runs: "ATZ S0=1" must work.
Modem::Outcome Modem::reset_command(const Command&) {
  if (call_up_) log("hang up (reset)");
  hang_up();
  profile_ = stored_;
  return Outcome::Next;
}

// &F0..&F2 alike: one factory profile.
Modem::Outcome Modem::factory_command(const Command&) {
  profile_ = Profile{};
  return Outcome::Next;
}

Modem::Outcome Modem::show_profile_command(const Command&) {
  std::vector<std::string> lines;
  for (const auto& [title, profile] : {std::pair{"ACTIVE PROFILE:", &profile_}, {"STORED PROFILE:", &stored_}}) {
    lines.emplace_back(title);
    std::string settings;
    for (const CommandSpec& spec : kCommands)
      if (spec.setting)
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

Modem::Outcome Modem::store_profile_command(const Command&) {
  stored_ = profile_;
  return Outcome::Next;
}

Modem::Outcome Modem::execute_register(const Command& cmd) {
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
      text(buf);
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
Modem::Outcome Modem::dial(const std::string& text) {
  if (call_up_) return Outcome::Error;
  std::string rest = text;
  if (!rest.empty() && (upper_is(rest[0], 'T') || upper_is(rest[0], 'P'))) rest.erase(0, 1);
  std::string number;
  pc::Time pause = 0;
  bool voice = false;
  quiet_answer_ = false;
  if (rest.find(':') != std::string::npos) {
    number = rest;
  } else {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd'))
        number += static_cast<char>(c >= 'a' ? c - ('a' - 'A') : c);
      else if (c == ',')
        pause += profile_.s.seconds(sreg::kCommaPause);
      else if (c == ';' && i + 1 == rest.size())
        voice = true;
      else if (c == '@')
        quiet_answer_ = true;
      else if (!(upper_is(c, 'T') || upper_is(c, 'P') || upper_is(c, 'W') || c == '!' || c == '-' ||
                 c == '(' || c == ')'))
        return Outcome::Error;
    }
  }
  if (!line_.dial_tone()) {
    hang_up();
    result(ResultCode::NoDialtone);
    return Outcome::Done;
  }
  off_hook_ = true;
  incoming_ = false;
  next_ring_ = pc::kNever;
  line_.off_hook(now_);
  if (voice) {
    dial_prefix_ += number;
    return Outcome::Next;
  }
  number_ = dial_prefix_ + number;
  dial_prefix_.clear();
  state_ = State::Dialling;
  dial_at_ = now_ + pause;
  carrier_deadline_ = dial_at_ + profile_.s.seconds(sreg::kCarrierWait);
  return Outcome::Done;
}

Modem::Outcome Modem::answer() {
  if (call_up_) return Outcome::Error;
  log(incoming_ ? "answering" : "answering (nobody calls)");
  off_hook_ = true;
  ri_ = false;
  ri_off_ = next_ring_ = pc::kNever;
  state_ = State::Answering;
  quiet_answer_ = false;
  carrier_deadline_ = now_ + profile_.s.seconds(sreg::kCarrierWait);
  line_.answer(now_, terminal_speed());
  return Outcome::Done;
}

// --- On line ----------------------------------------------------------------

// The escape: S12 of silence, three S2 characters each within S12 of the one
// before, S12 of silence. The "+" characters go onto the line like any data.
void Modem::online_byte(std::uint8_t byte) {
  const pc::Time guard = profile_.s.guard_time();
  const int escape = profile_.s[sreg::kEscapeChar];
  const pc::Time since = now_ - last_from_terminal_;
  last_from_terminal_ = now_;
  if (escape <= 127 && byte == escape && escape_count_ < 3 &&
      (escape_count_ == 0 ? since >= guard : since <= guard)) {
    if (++escape_count_ == 3) escape_at_ = now_ + guard;
  } else {
    escape_count_ = 0;
    escape_at_ = pc::kNever;
  }
  if (lost_to_overflow(to_line_.size())) return;
  if (to_line_.empty()) line_free_ = std::max(line_free_, now_);
  to_line_.push_back(byte);
}

// Whether a byte from the terminal is lost, its queue holding `queued`: a
// terminal that minds neither CTS nor its host's hold overflows the buffer.
// A buffered terminal (a pty) never loses bytes here: its host holds the
// writer back by room(), and what it hands over anyway is kept.
bool Modem::lost_to_overflow(std::size_t queued) {
  if (queued < kBufferLimit || terminal_buffered_) return false;
  if (!overflowed_) log("buffer full: bytes from the terminal lost");
  overflowed_ = true;
  return true;
}

// --- Results ------------------------------------------------------------------

void Modem::result(ResultCode code) {
  if (profile_.quiet) return;
  ResultFormat f;
  f.verbal = profile_.verbal != 0;
  f.extended = profile_.extended;
  f.cr = static_cast<char>(profile_.s[sreg::kCarriageReturn]);
  f.lf = static_cast<char>(profile_.s[sreg::kLineFeed]);
  const std::string framed = format_result(code, speed_, f);
  dialogue_replies(framed);
  to_terminal(framed);
}

void Modem::text(const std::string& s) { text(std::vector<std::string>{s}); }

void Modem::text(const std::vector<std::string>& lines) {
  ResultFormat f;
  f.verbal = profile_.verbal != 0;
  f.cr = static_cast<char>(profile_.s[sreg::kCarriageReturn]);
  f.lf = static_cast<char>(profile_.s[sreg::kLineFeed]);
  const std::string framed = format_text(lines, f);
  dialogue_replies(framed);
  to_terminal(framed);
}

// --- The dialogue -------------------------------------------------------------

void Modem::dialogue_from_terminal(std::uint8_t byte) {
  if (!dialogue_) return;
  if (!dialogue_pending_.empty() && now_ - dialogue_last_ >= pc::kSecond) dialogue_flush();
  if (dialogue_pending_.empty()) dialogue_first_ = now_;
  dialogue_last_ = now_;
  if (byte == profile_.s[sreg::kCarriageReturn]) {
    dialogue_flush();
  } else if (byte != profile_.s[sreg::kLineFeed]) {
    dialogue_pending_.push_back(static_cast<char>(byte));
  }
}

void Modem::dialogue_flush() {
  dialogue_line(dialogue_first_, true, dialogue_pending_);
  dialogue_pending_.clear();
}

void Modem::dialogue_replies(const std::string& framed) {
  if (!dialogue_) return;
  const char cr = static_cast<char>(profile_.s[sreg::kCarriageReturn]);
  const char lf = static_cast<char>(profile_.s[sreg::kLineFeed]);
  std::string line;
  for (char c : framed) {
    if (c == cr || c == lf) {
      if (!line.empty()) dialogue_line(now_, false, line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) dialogue_line(now_, false, line);
}

void Modem::to_terminal(const std::string& bytes) {
  if (bytes.empty()) return;
  if (to_terminal_.empty()) terminal_free_ = std::max(terminal_free_, now_);
  for (char c : bytes) to_terminal_.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace modem
