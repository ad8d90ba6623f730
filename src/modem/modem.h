#pragma once
// The emulated Hayes-command modem: a device on the serial cable of a UART
// (or of a pseudo-terminal) and a subscriber of a telephone line.
//
// Command state: the command interpreter (modem/command_interpreter.h) takes
// "AT" command lines and says what they ask; the modem carries it out.
// Dialling and answering: waits S7 seconds for carrier. On line: every byte
// from the terminal goes onto the line at the connection's speed and every
// byte from the line goes to the terminal, 8-bit clean; "+++" framed by the
// S12 guard time (modem/escape_guard.h) returns to command state with the
// call kept up (O goes back on line).
//
// Towards the terminal the modem paces its bytes one character time apart at
// the speed the terminal's port is programmed to, so a UART never overruns.
// While about a second's worth waits for the terminal the modem takes
// nothing more from the line, which holds the far end back in its turn: what
// the far end sends never piles up here.
// DSR is on while the modem is powered (&S0) or while a call is up (&S1); DCD
// follows the carrier (&C1) or is always on (&C0); RI is on for a second at
// every ring. A falling DTR does nothing (&D0), returns to command state
// (&D1), hangs up (&D2) or hangs up and resets (&D3, to the stored profile);
// while DTR is off under &D1..&D3 the modem does not answer by itself.
//
// Flow control from the terminal: what the terminal sends faster than it
// can go (onto the line on line, as echo in command state) waits in a small
// buffer. When that holds about a second of its drain (64 bytes to 4 KB) the
// modem is full() until it is down to half of that: meanwhile CTS is off
// under &K3 (the factory's) and &K6, so a terminal that minds CTS waits at
// most about a second at a time, and a host that can hold its writer back
// (kestrel-modem's pty) stops taking bytes. A UART that ignores CTS loses
// what passes kBufferLimit, as with any modem whose buffer overflows; a
// buffered terminal's host is trusted to hold its writer back.
//
// Time: the modem runs on the machine's time and asks `clock` for it at
// every call from outside, advance() too (the time its caller hands it comes
// from the same clock and goes unused): advance() runs what is due by then.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "modem/command_interpreter.h"
#include "modem/dialogue_recorder.h"
#include "modem/escape_guard.h"
#include "modem/result_code.h"
#include "modem/s_registers.h"
#include "modem/telephone_line.h"
#include "pc/device.h"
#include "pc/serial_device.h"
#include "pc/time.h"

namespace modem {

class Modem final : public pc::SerialDevice, public pc::Device {
 public:
  using Clock = std::function<pc::Time()>;
  using Log = std::function<void(const std::string&)>;
  using Dialogue = DialogueRecorder::Dialogue;

  enum class State { Command, Dialling, Answering, Online, OnlineCommand };

  Modem(Clock clock, TelephoneLine& line);

  // Calls, rings and results, one line each (kestrel-modem's standard error).
  void set_log(Log log) { log_ = std::move(log); }
  // The command dialogue, a line at a time (modem/dialogue_recorder.h).
  void set_dialogue(Dialogue dialogue) { dialogue_.set(std::move(dialogue)); }
  // The terminal's side buffers what it is handed (a pty, not a UART): bytes
  // that fell due while the host was away are handed over together, so the
  // data keeps the terminal's speed however seldom the host comes round.
  void set_terminal_buffered(bool buffered) { terminal_buffered_ = buffered; }
  // The terminal's side cannot take more now (a pty whose program does not
  // read): nothing goes to the terminal while held, and the line is held
  // back once about a second's worth waits.
  void hold_terminal(bool held);

  // --- pc::SerialDevice ----------------------------------------------------
  void attach(pc::SerialPort* port) override;
  void transmit(std::uint8_t byte) override;
  void set_control(const pc::ModemControl& control) override;
  void set_break(bool on) override;
  void set_line(const pc::LineSettings& line) override;

  // --- pc::Device ----------------------------------------------------------
  // Runs what is due by the clock's now (`now` comes from the same clock).
  void advance(pc::Time now) override;
  pc::Time next_event() const override;

  // Whether the modem's buffer of what the terminal sent is full: the host
  // should take no more bytes from the terminal until it is not; room() is
  // how many more it may take before it is (0 while it is).
  bool full() const { return holding_; }
  std::size_t room() const;
  static constexpr std::size_t kBufferLimit = 64 * 1024;

  // --- What tests and logs look at ------------------------------------------
  State state() const { return state_; }
  bool is_off_hook() const { return off_hook_; }
  std::uint32_t connection_speed() const { return call_up_ ? speed_ : 0; }
  // Bytes waiting to go to the terminal, and from the terminal onto the line.
  std::size_t terminal_backlog() const { return to_terminal_.size(); }
  std::size_t line_backlog() const { return to_line_.size(); }
  const SRegisters& registers() const { return profile().s; }
  pc::ModemSignals signals() const;

 private:
  const Profile& profile() const { return interpreter_.profile(); }

  // Byte from the terminal in each state.
  void command_byte(std::uint8_t byte);
  void online_byte(std::uint8_t byte);
  bool lost_to_overflow(std::size_t queued);
  // What a command line asks (the interpreter's actions).
  void carry_out(const action::Reply& reply);
  void carry_out(const action::HangUp& order);
  void carry_out(const action::OffHook&);
  void carry_out(const action::Dial& dial);
  void carry_out(const action::Answer&);
  void carry_out(const action::GoOnline&);
  void answer();
  void hang_up();

  // Brings the modem up to the clock's now.
  void catch_up();
  // What is due at t.
  void step(pc::Time t);
  void line_event(const LineEvent& ev);
  void ring();
  void connected(std::uint32_t speed);
  void call_ended();

  void result(ResultCode code);
  void to_terminal(const std::string& bytes);
  void report_signals(bool force = false);
  void update_flow();
  bool takes_from_line() const;
  std::size_t backlog() const;
  std::size_t backlog_mark() const;
  void log(const std::string& s) const {
    if (log_) log_(s);
  }

  pc::LineSettings terminal_line() const;
  std::uint32_t terminal_speed() const { return terminal_line().baud(); }
  pc::Time terminal_char_time() const;
  pc::Time line_char_time() const;
  bool may_answer() const { return profile().dtr == 0 || control_.dtr; }

  Clock clock_;
  TelephoneLine& line_;
  pc::SerialPort* port_ = nullptr;
  Log log_;
  DialogueRecorder dialogue_;
  CommandInterpreter interpreter_;  // the profile, and the command line being typed

  pc::LineSettings line_settings_;
  bool line_reported_ = false;
  pc::ModemControl control_;
  pc::ModemSignals reported_;

  State state_ = State::Command;
  bool off_hook_ = false;
  bool call_up_ = false;
  std::uint32_t speed_ = 0;

  // Dialling and answering.
  std::string dial_prefix_;  // digits of a dial string that ended in ";"
  std::string number_;
  bool quiet_answer_ = false;  // "@": no answer is NO ANSWER
  pc::Time dial_at_ = pc::kNever;
  pc::Time carrier_deadline_ = pc::kNever;

  // Ringing.
  bool incoming_ = false;
  bool ri_ = false;
  pc::Time next_ring_ = pc::kNever;
  pc::Time ri_off_ = pc::kNever;
  pc::Time ring_count_reset_ = pc::kNever;

  EscapeGuard escape_;

  // Paced queues.
  std::deque<std::uint8_t> to_terminal_;
  pc::Time terminal_free_ = 0;
  bool terminal_buffered_ = false;
  bool terminal_held_ = false;
  std::deque<std::uint8_t> to_line_;
  pc::Time line_free_ = 0;
  bool holding_ = false;     // full(): the terminal is held back
  bool overflowed_ = false;  // bytes were lost since the buffer was last below its limit

  pc::Time now_ = 0;      // the time being processed
  pc::Time reached_ = 0;  // the latest time the clock has told
};

}  // namespace modem
