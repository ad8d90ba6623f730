#include "modem/modem.h"

#include <algorithm>
#include <string>
#include <variant>

namespace modem {

namespace {

constexpr pc::Time kRingPeriod = 3 * pc::kSecond;
constexpr pc::Time kRingLength = 1 * pc::kSecond;
constexpr pc::Time kRingCountReset = 8 * pc::kSecond;  // S1 clears after this without a ring
constexpr std::uint32_t kDefaultTerminalSpeed = 9600;   // a port at divisor 0 (a bare UART, a program's 0)

// The most the modem's buffer holds before it holds the terminal back:
// about a second of what drains it at `char_time` a byte.
constexpr std::size_t kLeastMark = 64;
std::size_t high_mark(pc::Time char_time) {
  return std::clamp<std::size_t>(static_cast<std::size_t>(pc::kSecond / char_time), kLeastMark, 4096);
}

}  // namespace

Modem::Modem(Clock clock, TelephoneLine& line) : clock_(std::move(clock)), line_(line) {}

// --- The cable ---------------------------------------------------------------

void Modem::attach(pc::SerialPort* port) {
  port_ = port;
  report_signals(true);
}

void Modem::transmit(std::uint8_t byte) {
  catch_up();
  switch (state_) {
    case State::Command:
    case State::OnlineCommand:
      dialogue_.from_terminal(now_, byte, profile().s[sreg::kCarriageReturn], profile().s[sreg::kLineFeed]);
      command_byte(byte);
      break;
    case State::Dialling:
    case State::Answering:
      // Any key but the line feed that follows the command line gives up.
      if (byte != profile().s[sreg::kLineFeed]) {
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
  catch_up();
  const bool dtr_fell = control_.dtr && !control.dtr;
  control_ = control;
  if (!dtr_fell) return;
  switch (profile().dtr) {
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
      if (profile().dtr == 3) interpreter_.restore_stored_profile();
      interpreter_.drop_line();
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
  s.cts = !(holding_ && (profile().flow == 3 || profile().flow == 6));
  s.dsr = profile().dsr == 0 || call_up_;
  s.ri = ri_;
  s.dcd = profile().dcd == 0 || call_up_;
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
  if (terminal_held_ && !held) terminal_free_ = std::max(terminal_free_, reached_);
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
  return std::min(t, std::min(carrier_deadline_, escape_.due()));
}

void Modem::advance(pc::Time) { catch_up(); }

void Modem::catch_up() {
  reached_ = std::max(reached_, clock_());
  for (;;) {
    const pc::Time t = next_event();
    if (t > reached_) break;
    step(std::max(t, now_));
  }
  now_ = std::max(now_, reached_);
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
    terminal_free_ = (terminal_buffered_ ? t : reached_) + terminal_char_time();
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
    interpreter_.registers()[sreg::kRingCount] = 0;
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
  if (escape_.due() <= t) {
    escape_.reset();
    state_ = State::OnlineCommand;
    log("escape: command state");
    dialogue_.line(now_, true, "+++");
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
  auto& rings = interpreter_.registers()[sreg::kRingCount];
  if (rings < 255) ++rings;
  ring_count_reset_ = now_ + kRingCountReset;
  log("RING " + std::to_string(rings));
  result(ResultCode::Ring);
  next_ring_ = now_ + kRingPeriod;
  const int answer_after = profile().s[sreg::kAutoAnswerRings];
  if (answer_after > 0 && rings >= answer_after && may_answer()) answer();
}

void Modem::connected(std::uint32_t speed) {
  call_up_ = true;
  speed_ = speed;
  state_ = State::Online;
  incoming_ = false;
  dial_at_ = carrier_deadline_ = pc::kNever;
  line_free_ = now_;
  escape_.reset();
  escape_.silent_since(now_);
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
  dial_at_ = carrier_deadline_ = pc::kNever;
  escape_.reset();
  to_line_.clear();
  dial_prefix_.clear();  // digits kept by ";" belong to the call being placed
  // The command line being typed stays: a call that ends under it (NO
  // CARRIER while "AT S0=1 H" is on its way) must not eat half of it.
}

// --- Command state --------------------------------------------------------------

void Modem::command_byte(std::uint8_t byte) {
  if (profile().echo && !lost_to_overflow(to_terminal_.size())) to_terminal(std::string(1, static_cast<char>(byte)));
  const Situation situation{.call_up = call_up_, .speed = speed_, .dial_tone = line_.dial_tone()};
  for (const Action& a : interpreter_.feed(byte, situation))
    std::visit([this](const auto& what) { carry_out(what); }, a);
}

void Modem::carry_out(const action::Reply& reply) {
  dialogue_.replies(now_, reply.bytes, reply.cr, reply.lf);
  to_terminal(reply.bytes);
}

void Modem::carry_out(const action::HangUp& order) {
  if (call_up_ && !order.why.empty()) log(std::string(order.why));
  hang_up();
}

void Modem::carry_out(const action::OffHook&) {
  off_hook_ = true;
  incoming_ = false;
  line_.off_hook(now_);
}

// The wait for carrier starts from the dialling, after the pauses; S7 is as
// the line left it (D is the last command of its line).
void Modem::carry_out(const action::Dial& dial) {
  off_hook_ = true;
  incoming_ = false;
  next_ring_ = pc::kNever;
  line_.off_hook(now_);
  if (dial.keep_digits) {
    dial_prefix_ += dial.digits;
    return;
  }
  number_ = dial_prefix_ + dial.digits;
  dial_prefix_.clear();
  state_ = State::Dialling;
  quiet_answer_ = dial.quiet_answer;
  dial_at_ = now_ + dial.pause;
  carrier_deadline_ = dial_at_ + profile().s.seconds(sreg::kCarrierWait);
}

void Modem::carry_out(const action::Answer&) { answer(); }

void Modem::carry_out(const action::GoOnline&) {
  state_ = State::Online;
  escape_.silent_since(now_);
}

// A, or the ring S0 asks for; never with a call up (the interpreter refuses
// A then, and it rings only in command state).
void Modem::answer() {
  log(incoming_ ? "answering" : "answering (nobody calls)");
  off_hook_ = true;
  ri_ = false;
  ri_off_ = next_ring_ = pc::kNever;
  state_ = State::Answering;
  quiet_answer_ = false;
  carrier_deadline_ = now_ + profile().s.seconds(sreg::kCarrierWait);
  line_.answer(now_, terminal_speed());
}

// --- On line ----------------------------------------------------------------

void Modem::online_byte(std::uint8_t byte) {
  escape_.byte(now_, byte, profile().s[sreg::kEscapeChar], profile().s.guard_time());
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
  carry_out(action::Reply{profile().result(code, speed_), profile().cr(), profile().lf()});
}

void Modem::to_terminal(const std::string& bytes) {
  if (bytes.empty()) return;
  if (to_terminal_.empty()) terminal_free_ = std::max(terminal_free_, now_);
  for (char c : bytes) to_terminal_.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace modem
