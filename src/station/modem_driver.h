#pragma once
// Modem and station control: modem initialisation and release, the timed
// pause, dialling, and the answer window that decides whether the modem is
// to answer calls now.
//
// The modem is driven by fixed command texts and fixed pauses; no reply of
// the modem is ever read. The only signals taken from it are carrier detect
// and data set ready (DIALNUM). Every text sent to the modem is shown on the
// status line with code "O" (SREC) and handed to the observer.
#include <cstdint>
#include <optional>
#include <string_view>

#include "data/program_state.h"
#include "wire/line.h"

namespace station {

// The modem commands of this layer and their guard times. Every return to
// command state is the escape sequence: pause, "+++" (no line end), pause.
namespace modem_command {
inline constexpr std::string_view kEscape = "+++";
inline constexpr double kGuard = 2.0;       // INITMODEM, and the hang-ups of the call-back scheme
inline constexpr double kLongGuard = 2.1;   // CLOSEP and dialling
inline constexpr std::string_view kOnHook = " H";        // INITMODEM without modem times: init string + " H"
inline constexpr std::string_view kAnswer = "S0=1";      // INITMODEM: init string + " " + word + " H "
inline constexpr std::string_view kNoAnswer = "S0=0";
inline constexpr std::string_view kHangUp = "AT H0 S0=0 ";  // CLOSEP: on hook, auto-answer off
inline constexpr std::string_view kDial = "AT S0=0 ";       // + dial prefix + number: no answering while dialling
inline constexpr std::string_view kLineEnd = "\r\n";  // after every command line
inline constexpr std::string_view kLf = "\n";         // SENDLINE's terminator but for INITMODEM without times
}  // namespace modem_command

// The modem on/off times as MODEM_TIME leaves them (ON_DAY, ON_TIME, OFF_DAY,
// OFF_TIME of the program state).
struct AnswerTimes {
  std::int32_t on_day = 0;
  std::int32_t on_time = 0;
  std::int32_t off_day = 0;
  std::int32_t off_time = 0;
};

// Whether the modem is to answer calls on day `today` at time of day `now`,
// for times with an on time set (on_time not 0). Both bounds are inclusive.
// Without days (on_day 0, and so off_day 0) the window repeats every day from
// on_time to off_time and never spans midnight; with days it is the one
// period from (on_day, on_time) to (off_day, off_time).
bool answer_window(const AnswerTimes& times, std::int32_t today, std::int32_t now);

// DIALNUM's result when a caller's carrier came up before it dialled.
inline constexpr std::uint8_t kCallerOnLine = 2;

class ModemDriver {
 public:
  ModemDriver(data::ProgramState& state, wire::Line& line) : state_(state), line_(line) {}
  ModemDriver(const ModemDriver&) = delete;
  ModemDriver& operator=(const ModemDriver&) = delete;

  // Reads the settings (record 1; a failed read shows the stop box with
  // "SETTINGS " and the error text and, when the operator goes on, returns
  // without touching the port), opens the port of SET.PORT at SET.BAUD, 8N1,
  // 2-second receive time-out, returns the modem to command state and sends
  // the init string: with " H" when no modem times are set (ANSWER_STATE
  // unchanged), else with "S0=1" or "S0=0" by the answer window, setting
  // ANSWER_STATE. Then throws the modem's replies away and beeps.
  void INITMODEM();
  // The exit procedure and Function Menu item: shows the closing page,
  // returns the modem to command state, sends "AT H0 S0=0 ", clears and
  // disarms the port and sounds 500, 1000 and 500 Hz. Whether the port was
  // ever armed does not matter.
  void CLOSEP();
  // Busy-waits on the clock until more than `seconds` (in hundredths) have
  // passed, across midnight too. Reads no keys.
  void WAITER(double seconds);
  // Calls the destination LIS.DEST and waits up to 25 seconds for carrier:
  // 0 on carrier, DSR off or Enter; 1 when the destination is unknown (no
  // counter changes), on time-out or on Esc (DES.ERR_CNT + 1, rewritten, and
  // CALL_FAILED "1"); kCallerOnLine when a carrier came up during the
  // escape, before the dial command went out: another station called and
  // the modem answered it. Then nothing is dialled, no counter changes, the
  // call is up ("INCOMING CALL" on the status line) and it is the caller's
  // to serve. The observer sees the call start when the dial command is out
  // and connect on carrier; its end is the caller's to report.
  std::uint8_t DIALNUM();
  // The same for the destination whose DES.ID is `destination`: the call-back
  // dials the caller found by name, whose ID may not fit LIS.DEST's 8 bits.
  std::uint8_t DIALNUM(std::int16_t destination);

  // Pieces of the modem dialogue, for the procedures that send the other
  // commands (the call-back hang-ups): the escape sequence with `guard`
  // seconds before and after, and one command line (`text` + CR LF, sent up
  // to and including `terminator`), each shown on the status line.
  void escape(double guard);
  void command(std::string_view text, std::string_view terminator);

  // Whether DIALNUM's failed call (no carrier, Esc) raises DES.ERR_CNT; on
  // unless the ready state turns it off for a dial it expects may meet a
  // busy line (protocol/ready.cpp says when). CALL_FAILED is set either way.
  void count_failed_calls(bool on) { count_failed_calls_ = on; }

  // Whether a call is up, by carrier detect; nullopt where it cannot tell
  // (carrier detect on with the modem on hook, as under &C0).
  std::optional<bool> call_up();

  // How many times CLOSEP has run, for the tests of the program's endings.
  int closep_runs() const { return closep_runs_; }

 private:
  void set_line();     // SETCOM with the line globals
  void open_port();    // ARMCOM with COM_BUFFER, USECOM
  void send_block(std::string_view bytes, std::string_view shown);
  bool carrier();  // carrier detect, from MODEMSTATUS
  bool carrier_rises(double seconds, bool idle);
  std::uint8_t caller_on_line();

  data::ProgramState& state_;
  wire::Line& line_;
  int closep_runs_ = 0;
  bool count_failed_calls_ = true;
  // Carrier detect with the modem on hook, as INITMODEM left it; unknown
  // until INITMODEM has run.
  std::optional<bool> idle_carrier_;
};

}  // namespace station
