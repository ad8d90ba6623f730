#include "station/modem_driver.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/fixed_string.h"
#include "station/layouts.h"

namespace station {

namespace {

namespace key = runtime::key;

constexpr std::int32_t kCarrierWait = 2500;  // hundredths: more than 25 seconds ends the wait
constexpr std::int32_t kDsr = 32;            // MODEMSTATUS: data set ready
constexpr std::int32_t kDcd = 128;           // MODEMSTATUS: carrier detect

// The numeric value of a field of digits ("2400", "300 ", "2"): the number
// between the blanks around it; a text that is not a number counts as 0.
std::int32_t numeric_value(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  text = runtime::clip(text);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

// The elapsed seconds with their fraction, centred in the window's field.
std::string elapsed_text(std::int32_t hundredths) {
  char number[32];
  std::snprintf(number, sizeof number, "%.2f", static_cast<double>(hundredths) / 100.0);
  const std::string text(number);
  const std::size_t width = kElapsedWidth;
  if (text.size() >= width) return text.substr(0, width);
  const std::size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(width - left - text.size(), ' ');
}

}  // namespace

bool answer_window(const AnswerTimes& times, std::int32_t today, std::int32_t now) {
  const bool daily = times.on_day == 0 && times.on_time <= now && now <= times.off_time;
  const bool before = today < times.on_day || (today == times.on_day && now < times.on_time);
  const bool after = today > times.off_day || (today == times.off_day && now > times.off_time);
  return daily || (!before && !after);
}

void ModemDriver::INITMODEM() {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  s.SETTINGS.get(runtime::RecordPointer{1});
  if (!rt.error().ok()) {
    rt.stop("SETTINGS " + rt.error().text());
    return;  // the operator went on: the port stays as it was
  }
  s.COM_PORT = static_cast<std::int16_t>(numeric_value(s.SET.PORT.view()) - 1);
  s.COM_BAUD = static_cast<std::int16_t>(numeric_value(s.SET.BAUD.view()));
  s.COMM.SETCOMTIME(s.COM_PORT, 1);  // the port's time-outs in seconds
  s.COM_TIMEOUT = 2;
  set_line();
  open_port();
  escape(modem_command::kGuard);
  const std::string init(s.SET.INITSTRING.clip());
  if (s.ON_TIME == 0) {
    command(init + std::string(modem_command::kOnHook), modem_command::kLineEnd);
  } else {
    const bool answer =
        answer_window({s.ON_DAY, s.ON_TIME, s.OFF_DAY, s.OFF_TIME}, rt.today(), rt.clock());
    s.ANSWER_STATE = answer ? 1 : 0;
    const std::string_view word = answer ? modem_command::kAnswer : modem_command::kNoAnswer;
    command(init + " " + std::string(word) + " H ", modem_command::kLf);
  }
  s.COMM.CLEARCOM(s.COM_PORT);  // the echo and the modem's reply, unread
  rt.beep();
  idle_carrier_ = carrier();  // on hook by now: what DCD shows with no call (on under &C0)
}

void ModemDriver::CLOSEP() {
  ++closep_runs_;
  data::ProgramState& s = state_;
  runtime::Window page(s.rt, closing_page_layout());
  s.rt.screen().cursor(false);
  escape(modem_command::kLongGuard);
  command(modem_command::kHangUp, modem_command::kLf);
  s.COMM.CLEARCOM(s.COM_PORT);
  s.COMM.DISARMCOM(s.COM_PORT);  // drops the modem control lines too
  for (const int hz : {500, 1000, 500}) s.rt.beep(hz, 25);
}

void ModemDriver::WAITER(double seconds) {
  runtime::Runtime& rt = state_.rt;
  std::int32_t start = rt.clock();
  const auto delay = static_cast<std::int32_t>(std::lround(seconds * 100));
  for (;;) {
    const std::int32_t now = rt.clock();
    if (now - start > delay) return;
    if (now < start) start -= runtime::kHundredthsPerDay;  // midnight has passed
  }
}

std::uint8_t ModemDriver::DIALNUM() { return DIALNUM(state_.LIS.DEST); }

std::uint8_t ModemDriver::DIALNUM(std::int16_t destination) {
  data::ProgramState& s = state_;
  runtime::Runtime& rt = s.rt;
  runtime::FixedString<80> dial;
  dial.blank();
  runtime::FixedString<kElapsedWidth> elapsed;
  elapsed.blank();
  runtime::Window window(rt, dial_window_layout(), {elapsed});

  s.DES.ID = destination;
  s.DEST.get(data::DES_ALTERNATE);
  if (!rt.error().ok()) {
    line_.SREC("BAD DESTINATION", 'X');
    rt.beep(500, 100);
    WAITER(3);
    return 1;
  }
  // The prefix as stored, both characters, blanks included.
  dial = std::string(modem_command::kDial) + std::string(s.SET.DIALPREFIX.view()) +
         std::string(s.DES.PHONE.clip()) + std::string(modem_command::kLineEnd);

  s.COM_BAUD = static_cast<std::int16_t>(numeric_value(s.DES.BAUD.view()));
  set_line();
  open_port();  // an armed port stays as it is
  rt.beep();
  // Mend: the modem still answers by itself while the station prepares to
  // dial (auto-answer stays on until the dial command's "S0=0"), so a
  // station that calls this one now is answered. Its carrier coming up
  // before the dial command is out (or already up when DIALNUM starts: the
  // watch's last byte read may end seconds after its send check was due) is
  // that caller's call, not this one's: nothing is dialled (the dial command
  // would go down the line as data) and nothing is counted; the ready state
  // takes the call. A carrier counts as a caller's only where the modem
  // shows none on hook, as INITMODEM last saw it: a modem that holds DCD on
  // (&C0) dials as before.
  const bool idle = idle_carrier_.value_or(carrier());
  if (carrier_rises(modem_command::kLongGuard, idle)) return caller_on_line();
  send_block(modem_command::kEscape, modem_command::kEscape);
  if (carrier_rises(modem_command::kLongGuard, idle)) return caller_on_line();
  const std::string_view block = dial.clip();  // the CR LF is no blank: it goes too
  send_block(block, block.substr(0, block.size() - modem_command::kLineEnd.size()));
  const std::string_view number = s.DES.PHONE.clip();
  s.observer().call_started(data::CallDirection::kOutgoing, number);

  auto& keys = rt.keys();
  std::int32_t start = rt.clock();
  std::uint8_t result = 0;
  for (;;) {
    if (keys.key_waiting()) {
      const runtime::KeyCode k = keys.ask();
      if (k == key::Enter) break;
      if (k == key::Esc) {
        result = 1;
        break;
      }
    }
    const std::int32_t now = rt.clock();
    if (start > now) start -= runtime::kHundredthsPerDay;  // midnight has passed
    if (start + kCarrierWait < now) {
      result = 1;
      break;
    }
    const std::int32_t status = s.COMM.MODEMSTATUS(s.COM_PORT);
    elapsed = elapsed_text(now - start);
    keys.display(kElapsedField);
    if ((status & kDcd) != 0) {
      s.observer().call_connected(data::CallDirection::kOutgoing, number);
      break;
    }
    if ((status & kDsr) == 0) break;  // no modem to wait for
  }
  if (result == 1) {
    // Departure: the count stops at 255 instead of going round to 0, which
    // would make a destination that keeps failing look new.
    if (count_failed_calls_) {
      if (s.DES.ERR_CNT < 255) ++s.DES.ERR_CNT;
      s.DEST.put();  // a failed rewrite loses the count; nothing is reported
    }
    s.CALL_FAILED = "1";
  }
  return result;
}

std::optional<bool> ModemDriver::call_up() {
  if (idle_carrier_.value_or(false)) return std::nullopt;
  return carrier();
}

bool ModemDriver::carrier() { return (state_.COMM.MODEMSTATUS(state_.COM_PORT) & kDcd) != 0; }

// WAITER's pause, reading the modem status all along: true as soon as
// carrier detect is on where `idle` says it is off with no call.
bool ModemDriver::carrier_rises(double seconds, bool idle) {
  runtime::Runtime& rt = state_.rt;
  std::int32_t start = rt.clock();
  const auto delay = static_cast<std::int32_t>(std::lround(seconds * 100));
  for (;;) {
    if (!idle && carrier()) return true;
    const std::int32_t now = rt.clock();
    if (now - start > delay) return !idle && carrier();  // the last look, just before what comes next
    if (now < start) start -= runtime::kHundredthsPerDay;  // midnight has passed
  }
}

std::uint8_t ModemDriver::caller_on_line() {
  line_.SREC("INCOMING CALL", 'I');
  return kCallerOnLine;
}

void ModemDriver::escape(double guard) {
  WAITER(guard);
  send_block(modem_command::kEscape, modem_command::kEscape);
  WAITER(guard);
}

void ModemDriver::command(std::string_view text, std::string_view terminator) {
  const std::string line = std::string(text) + std::string(modem_command::kLineEnd);
  state_.COMM.SENDLINE(line, terminator);
  state_.observer().modem_text(line);
  line_.SREC(text, 'O');
}

void ModemDriver::send_block(std::string_view bytes, std::string_view shown) {
  state_.COMM.SENDBLOCK(bytes, static_cast<std::int16_t>(bytes.size()));
  state_.observer().modem_text(bytes);
  line_.SREC(shown, 'O');
}

void ModemDriver::set_line() {
  data::ProgramState& s = state_;
  s.COMM.SETCOM(s.COM_BAUD, s.COM_PARITY, s.COM_STOPBITS, s.COM_DATABITS, s.COM_TIMEOUT, s.COM_PORT);
}

void ModemDriver::open_port() {
  data::ProgramState& s = state_;
  s.COMM.ARMCOM(s.COM_PORT, s.COM_BUFFER);
  s.COMM.USECOM(s.COM_PORT);
}

}  // namespace station
