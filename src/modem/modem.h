#pragma once
// The emulated Hayes-command modem: a device on the serial cable of a UART
// (or of a pseudo-terminal) and a subscriber of a telephone line.
//
// Command state: takes "AT" command lines (modem/command_line_editor.h,
// modem/command_lexer.h) and answers with result codes. Dialling and
// answering: waits S7 seconds for carrier. On line: every byte from the
// terminal goes onto the line at the connection's speed and every byte from
// the line goes to the terminal, 8-bit clean; "+++" framed by the S12 guard
// time returns to command state with the call kept up (O goes back on line).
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
// Time: the modem runs on the machine's time. `clock` tells it the time of a
// call from the cable (transmit, set_control); advance() runs what is due.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modem/command_lexer.h"
#include "modem/command_line_editor.h"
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
  // One line of the command dialogue: `to_modem` true for what the terminal
  // sent in command state, false for a line of the modem's replies; `at` is
  // when its first byte came from the terminal, or when the reply was given.
  using Dialogue = std::function<void(pc::Time at, bool to_modem, const std::string& line)>;

  enum class State { Command, Dialling, Answering, Online, OnlineCommand };

  Modem(Clock clock, TelephoneLine& line);

  // Calls, rings and results, one line each (kestrel-modem's standard error).
  void set_log(Log log) { log_ = std::move(log); }
  // The command dialogue as a person reading the cable would split it into
  // lines: what the terminal sends in command state up to each S3 character
  // (line feeds left out; a pause of a second also ends a line, so "+++"
  // framed by its guard times is one), the escape when it takes the modem
  // out of a call, and each line of every result and information text.
  // Echo and the data of a call are not part of it.
  void set_dialogue(Dialogue dialogue) { dialogue_ = std::move(dialogue); }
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
  const SRegisters& registers() const { return profile_.s; }
  pc::ModemSignals signals() const;

 private:
  // The settings that Z (the stored profile) and &F (the factory's) bring
  // back.
  struct Profile {
    int echo = 1;       // E
    int quiet = 0;      // Q
    int verbal = 1;     // V
    int extended = 4;   // X
    int loudness = 1;   // L (no speaker: accepted)
    int speaker = 1;    // M (no speaker: accepted)
    int dcd = 1;        // &C
    int dtr = 2;        // &D
    int dsr = 0;        // &S
    int flow = 3;       // &K: 3 and 6 drop CTS while the modem is full
    SRegisters s;
  };
  enum class Outcome { Next, Error, Done };  // Done: the command gave its own result
  // One command the modem takes (modem.cpp holds the table of them all).
  struct CommandSpec {
    std::string_view name;   // as the lexer names it: "E", "&C", "\\N", "*MM", "+FCLASS"
    int max;                 // basic: the highest number taken; extended: kNoValue (information) or not
    int Profile::*setting;   // where a basic command's number is kept; none: not kept
    Outcome (Modem::*action)(const Command&);  // what it does besides; none: nothing
    std::string_view reply;  // extended: what "NAME?" reports, or "NAME" for information
    std::string_view range;  // extended: what "NAME=?" reports, and the values "NAME=" takes
    std::span<const int> stores;  // basic: what is kept for each number; empty: the number
  };
  static const CommandSpec kCommands[];
  static const CommandSpec* find_command(std::string_view name);

  // Byte from the terminal in each state.
  void command_byte(std::uint8_t byte);
  void online_byte(std::uint8_t byte);
  bool lost_to_overflow(std::size_t queued);
  void execute_line(const std::string& text);
  Outcome execute(const Command& cmd);
  Outcome execute_basic(const CommandSpec& spec, const Command& cmd);
  Outcome execute_extended(const CommandSpec& spec, const Command& cmd);
  Outcome execute_register(const Command& cmd);
  Outcome dial(const std::string& text);
  Outcome answer();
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
  void hang_up();

  // What is due at t.
  void step(pc::Time t);
  void line_event(const LineEvent& ev);
  void ring();
  void connected(std::uint32_t speed);
  void call_ended();

  void result(ResultCode code);
  void text(const std::string& s);
  void text(const std::vector<std::string>& lines);
  void to_terminal(const std::string& bytes);
  void report_signals(bool force = false);
  void update_flow();
  bool takes_from_line() const;
  std::size_t backlog() const;
  std::size_t backlog_mark() const;
  void log(const std::string& s) const {
    if (log_) log_(s);
  }
  void dialogue_from_terminal(std::uint8_t byte);
  void dialogue_replies(const std::string& framed);
  void dialogue_line(pc::Time at, bool to_modem, const std::string& line) const {
    if (dialogue_) dialogue_(at, to_modem, line);
  }
  void dialogue_flush();

  pc::LineSettings terminal_line() const;
  std::uint32_t terminal_speed() const { return terminal_line().baud(); }
  pc::Time terminal_char_time() const;
  pc::Time line_char_time() const;
  bool may_answer() const { return profile_.dtr == 0 || control_.dtr; }

  Clock clock_;
  TelephoneLine& line_;
  pc::SerialPort* port_ = nullptr;
  Log log_;
  Dialogue dialogue_;
  std::string dialogue_pending_;  // a command-state line being typed
  pc::Time dialogue_first_ = 0;   // when its first byte came
  pc::Time dialogue_last_ = 0;    // when its last byte came
  Profile profile_;
  Profile stored_;  // &W keeps it (in memory only), Z brings it back
  int selected_register_ = 0;
  CommandLineEditor editor_;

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

  // The escape: time of the last byte from the terminal, "+" seen so far.
  pc::Time last_from_terminal_ = -pc::kDay;
  int escape_count_ = 0;
  pc::Time escape_at_ = pc::kNever;

  // Paced queues.
  std::deque<std::uint8_t> to_terminal_;
  pc::Time terminal_free_ = 0;
  bool terminal_buffered_ = false;
  bool terminal_held_ = false;
  std::deque<std::uint8_t> to_line_;
  pc::Time line_free_ = 0;
  bool holding_ = false;     // full(): the terminal is held back
  bool overflowed_ = false;  // bytes were lost since the buffer was last below its limit

  pc::Time now_ = 0;          // the time being processed
  pc::Time advance_now_ = 0;  // the latest time the machine has reached
};

}  // namespace modem
