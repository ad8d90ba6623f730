// INITMODEM, CLOSEP, WAITER and DIALNUM on a simulated station whose first
// port carries an emulated modem: the bytes the modem receives and when (the
// guard times in virtual time), the line settings, the records and globals
// left behind, the windows, the tones.
#include "station/modem_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/observer.h"
#include "pc/calendar.h"
#include "pc/video_memory.h"
#include "runtime/runtime.h"
#include "support/station_rig.h"
#include "support/uart_station.h"

namespace {

using pc::kHundredth;
using pc::kMillisecond;
using pc::kSecond;
using test_support::Destination;
using test_support::Settings;
using test_support::StationRig;
using test_support::Tap;
using test_support::UartStation;

constexpr pc::Time char_time(std::uint32_t baud) { return 10 * kSecond / baud; }

bool shows(const pc::VideoMemory& v, std::string_view text) {
  for (int r = 0; r < pc::kScreenRows; ++r)
    if (v.row_text(r).find(text) != std::string::npos) return true;
  return false;
}

// One command of a modem dialogue as the modem receives it: the pause
// (guard) the station keeps before it, and its bytes.
struct Command {
  double pause;  // seconds
  std::string bytes;
};

// Each command arrives whole and back to back at `baud`, after a pause of
// more than its guard and at most one step of the clock (a hundredth) more.
// The first pause counts from `from`, each other from the end of the command
// before it.
void expect_dialogue(const Tap& tap, pc::Time from, std::uint32_t baud, const std::vector<Command>& expected) {
  const auto bursts = tap.bursts();
  ASSERT_EQ(bursts.size(), expected.size()) << tap.text();
  const pc::Time ch = char_time(baud);
  pc::Time end = from + ch;  // the first byte finishes one character after the pause
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].bytes);
    EXPECT_EQ(bursts[i].bytes, expected[i].bytes);
    const pc::Time guard = std::llround(expected[i].pause * 100) * kHundredth;
    const pc::Time pause = bursts[i].first - end;
    EXPECT_GT(pause, guard);
    EXPECT_LE(pause, guard + kHundredth + kMillisecond);
    const auto n = static_cast<pc::Time>(bursts[i].bytes.size());
    EXPECT_LE(bursts[i].last - bursts[i].first, (n - 1) * ch + n * 100 * pc::kMicrosecond);
    end = bursts[i].last;
  }
}

class Texts final : public data::Observer {
 public:
  void trace(char code, std::string_view message) override { traces.push_back(std::string{code, ':'} + std::string(message)); }
  void modem_text(std::string_view bytes) override { modem += bytes; }
  void call_started(data::CallDirection direction, std::string_view number) override {
    calls.push_back((direction == data::CallDirection::kOutgoing ? "dial " : "answer ") + std::string(number));
  }
  void call_connected(data::CallDirection, std::string_view number) override {
    calls.push_back("connected " + std::string(number));
  }
  std::vector<std::string> traces;
  std::string modem;
  std::vector<std::string> calls;
};

class ModemDriverTest : public ::testing::Test {
 protected:
  explicit ModemDriverTest(pc::CivilTime start = {10, 0, 0, 0}) : r(start), control(r.state, r.line) {}

  void daily_window(pc::CivilTime on, pc::CivilTime off) {
    r.state.ON_TIME = pc::time_of_day(on);
    r.state.OFF_TIME = pc::time_of_day(off);
  }

  StationRig r;
  station::ModemDriver control;
};

// --- INITMODEM --------------------------------------------------------------------

struct InitCase {
  const char* name;
  pc::CivilTime now;
  bool times;  // a daily window 08:00 to 18:00
  std::uint8_t answer_state_before;
  std::string line;
  std::uint8_t answer_state_after;
  int s0;  // the modem's S0 afterwards
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitModem : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitModem, SendsTheEscapeAndTheInitLineWithTheirGuards) {
  const InitCase& c = GetParam();
  StationRig r(c.now);
  station::ModemDriver control(r.state, r.line);
  r.settings({.port = "1", .baud = "2400", .initstring = "AT&F E0 V1 &C1 &D2 S0=0"});
  if (c.times) {
    r.state.ON_TIME = pc::time_of_day({8, 0, 0, 0});
    r.state.OFF_TIME = pc::time_of_day({18, 0, 0, 0});
  }
  r.state.ANSWER_STATE = c.answer_state_before;
  Texts texts;
  r.state.set_observer(texts);
  ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));

  expect_dialogue(r.tap, r.start(), 2400, {{2.0, "+++"}, {2.0, c.line}});
  EXPECT_EQ(r.state.ANSWER_STATE, c.answer_state_after);
  std::string shown = c.line.substr(0, c.line.size() - 2);
  while (shown.back() == ' ') shown.pop_back();
  EXPECT_EQ(texts.traces, (std::vector<std::string>{"O:+++", "O:" + shown}));
  EXPECT_EQ(texts.modem, r.tap.text());
  // The modem took the line: on hook, answering as told.
  EXPECT_FALSE(r.modem.is_off_hook());
  EXPECT_EQ(r.modem.registers()[0], c.s0);
  // The default tone at the end.
  ASSERT_FALSE(r.machine.speaker().log().empty());
  EXPECT_EQ(r.machine.speaker().log().back().hz, 150);
  EXPECT_EQ(r.machine.speaker().log().back().hundredths, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, InitModem,
    ::testing::Values(
        InitCase{"NoTimesKeepsAnswerState1", {10, 0, 0, 0}, false, 1, "AT&F E0 V1 &C1 &D2 S0=0 H\r\n", 1, 0},
        InitCase{"NoTimesKeepsAnswerState0", {10, 0, 0, 0}, false, 0, "AT&F E0 V1 &C1 &D2 S0=0 H\r\n", 0, 0},
        InitCase{"WindowOpen", {10, 0, 0, 0}, true, 0, "AT&F E0 V1 &C1 &D2 S0=0 S0=1 H \r\n", 1, 1},
        InitCase{"WindowClosed", {19, 0, 0, 0}, true, 1, "AT&F E0 V1 &C1 &D2 S0=0 S0=0 H \r\n", 0, 0}),
    [](const ::testing::TestParamInfo<InitCase>& p) { return std::string(p.param.name); });

TEST_F(ModemDriverTest, SecondPortAt1200Is8N1WithTheTwoSecondTimeOut) {
  r.settings({.port = "2", .baud = "1200"});
  ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));
  EXPECT_EQ(r.state.COM_PORT, 1);
  EXPECT_EQ(r.state.COM_BAUD, 1200);
  EXPECT_EQ(r.state.COM_TIMEOUT, 2);
  ASSERT_FALSE(r.com2.lines.empty());
  const pc::LineSettings& line = r.com2.lines.back();
  EXPECT_EQ(line.baud(), 1200u);
  EXPECT_EQ(line.data_bits, 8);
  EXPECT_EQ(line.stop_bits, 1);
  EXPECT_EQ(line.parity, pc::LineSettings::Parity::None);
  const comm::Comm::PortEntry& port = r.state.COMM.port_entry(1);
  EXPECT_NE(port.receive_armed, comm::Comm::kNotArmed);
  EXPECT_NE(port.timeout_unit, 0);  // seconds
  EXPECT_EQ(port.timeout, 36);  // 2 seconds in clock ticks, 18.2 a second
  EXPECT_EQ(r.state.COMM.current_port(), 1);
  EXPECT_EQ(r.com2.sent_text(), "+++AT&F E0 V1 &C1 &D2 S0=1 H\r\n");
  EXPECT_TRUE(r.tap.sent.empty());
}

// The stop box: Enter goes on without touching the port, Esc ends the program.
TEST_F(ModemDriverTest, MissingSettingsShowTheStopBoxAndLeaveThePort) {
  pc::VideoMemory box;
  r.at(kSecond, [&] { box = r.machine.video(); });
  r.key_at(2 * kSecond, pc::key::Enter);
  ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));
  EXPECT_TRUE(shows(box, "SETTINGS RECORD NOT FOUND")) << box.row_text(11);
  EXPECT_TRUE(r.tap.sent.empty());
  EXPECT_TRUE(r.com2.sent.empty());
  EXPECT_EQ(r.state.COM_PORT, 1);
  for (int port = 0; port < comm::Comm::kPortCount; ++port)
    EXPECT_EQ(r.state.COMM.port_entry(port).receive_armed, comm::Comm::kNotArmed) << port;

  bool ended = false;
  r.key_at(kSecond, pc::key::Esc);
  ASSERT_TRUE(r.run([&] {
    try {
      control.INITMODEM();
    } catch (const runtime::ProgramEnd&) {
      ended = true;
    }
  }));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(r.tap.sent.empty());
}

// --- CLOSEP -----------------------------------------------------------------------

TEST_F(ModemDriverTest, CloseHangsUpAndReleasesThePort) {
  r.settings({.port = "1", .baud = "2400"});
  ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));
  r.tap.sent.clear();
  const std::size_t tones_before = r.machine.speaker().log().size();
  pc::VideoMemory page, traced;
  r.at(kSecond, [&] { page = r.machine.video(); });
  r.at(3 * kSecond, [&] { traced = r.machine.video(); });
  pc::VideoMemory after;
  ASSERT_TRUE(r.run([&] {
    control.CLOSEP();
    after = r.machine.video();
  }));

  expect_dialogue(r.tap, r.start(), 2400, {{2.1, "+++"}, {2.1, "AT H0 S0=0 \r\n"}});
  EXPECT_FALSE(r.tap.control.dtr);
  EXPECT_FALSE(r.modem.is_off_hook());
  EXPECT_EQ(r.modem.registers()[0], 0);
  EXPECT_EQ(r.state.COMM.port_entry(0).receive_armed, comm::Comm::kNotArmed);

  const auto& log = r.machine.speaker().log();
  ASSERT_EQ(log.size(), tones_before + 3);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log[tones_before + i].hz, (i == 1 ? 1000 : 500));
    EXPECT_EQ(log[tones_before + i].hundredths, 25);
  }

  const std::uint8_t grey = pc::Attribute::make(runtime::kLightGrey, runtime::kBlack, false);
  EXPECT_EQ(page.row_text(11).substr(24, 33), "C L O S I N G   C O M M   P O R T");
  EXPECT_EQ(page.row_text(0), "\xC9" + std::string(78, '\xCD') + "\xBB");
  EXPECT_EQ(page.row_text(24), "\xC8" + std::string(78, '\xCD') + "\xBC");
  EXPECT_EQ(page.at(11, 24).attribute, grey);
  EXPECT_EQ(page.at(11, 1).attribute, grey);
  EXPECT_EQ(traced.row_text(22).substr(36, 5), "O:+++");
  EXPECT_EQ(traced.at(22, 36).attribute, grey);
  EXPECT_EQ(control.closep_runs(), 1);
  // The page goes with the procedure.
  EXPECT_FALSE(shows(after, "C L O S I N G"));
}

// Never armed: the commands go out through the port COMM has selected since
// start (COM1) while COM_PORT still names the second, whole and in their
// guard times at the line the firmware left that port at (2400 baud, 8N1);
// clearing and disarming the unarmed port do nothing, and CLOSEP ends
// normally, taking as long as it does on a port INITMODEM set to 2400 baud.
TEST_F(ModemDriverTest, CloseOnAPortNeverArmedEndsNormally) {
  const auto timed_close = [&] {
    const pc::Time start = r.machine.now();
    control.CLOSEP();
    return r.machine.now() - start;
  };
  pc::Time never_armed = 0;
  ASSERT_TRUE(r.run([&] { never_armed = timed_close(); }));
  expect_dialogue(r.tap, r.start(), 2400, {{2.1, "+++"}, {2.1, "AT H0 S0=0 \r\n"}});
  EXPECT_EQ(control.closep_runs(), 1);
  EXPECT_EQ(r.state.COM_PORT, 1);
  EXPECT_TRUE(r.com2.sent.empty());
  for (int port = 0; port < comm::Comm::kPortCount; ++port)
    EXPECT_EQ(r.state.COMM.port_entry(port).receive_armed, comm::Comm::kNotArmed) << port;

  r.settings({.port = "1", .baud = "2400"});
  ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));
  pc::Time armed = 0;
  ASSERT_TRUE(r.run([&] { armed = timed_close(); }));
  EXPECT_GT(never_armed, 4950 * kMillisecond);  // two 2.1 s guards and three 25-hundredth tones
  EXPECT_LE(std::abs(never_armed - armed), kHundredth);  // one step of WAITER's clock
}

TEST_F(ModemDriverTest, CloseTwiceSendsItsCommandsTwice) {
  r.settings({.port = "1", .baud = "2400"});
  ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));
  r.tap.sent.clear();
  ASSERT_TRUE(r.run([&] {
    control.CLOSEP();
    control.CLOSEP();
  }));
  EXPECT_EQ(control.closep_runs(), 2);
  const auto bursts = r.tap.bursts();
  ASSERT_EQ(bursts.size(), 4u) << r.tap.text();
  EXPECT_EQ(bursts[0].bytes, "+++");
  EXPECT_EQ(bursts[1].bytes, "AT H0 S0=0 \r\n");
  EXPECT_EQ(bursts[2].bytes, "+++");
  EXPECT_EQ(bursts[3].bytes, "AT H0 S0=0 \r\n");
}

// --- WAITER -----------------------------------------------------------------------

struct WaitCase {
  const char* name;
  pc::CivilTime start;
  double seconds;
  std::int32_t hundredths;  // the documented delay: more than this passes
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class Waiter : public ::testing::TestWithParam<WaitCase> {};

// More than the delay passes, and at most one step of the clock more; over
// midnight too. Keys are not read.
TEST_P(Waiter, LastsItsDelayAndOneStepOfTheClockAtMost) {
  const WaitCase& c = GetParam();
  StationRig r(c.start);
  station::ModemDriver control(r.state, r.line);
  r.key_at(5 * kMillisecond, 'x');
  pc::Time waited = 0;
  std::size_t keys_after = 0;
  ASSERT_TRUE(r.run([&] {
    r.machine.wait_for(10 * kMillisecond);
    const pc::Time before = r.machine.now();
    control.WAITER(c.seconds);
    waited = r.machine.now() - before;
    keys_after = r.machine.keys_waiting();
  }));
  EXPECT_GT(waited, c.hundredths * kHundredth);
  EXPECT_LE(waited, (c.hundredths + 1) * kHundredth + kMillisecond);
  EXPECT_EQ(keys_after, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, Waiter,
    ::testing::Values(WaitCase{"TwoSeconds", {10, 0, 0, 0}, 2.0, 200},
                      WaitCase{"TwoSecondsOverMidnight", {23, 59, 59, 50}, 2.0, 200},
                      WaitCase{"TwoPointOne", {10, 0, 0, 0}, 2.1, 210},
                      WaitCase{"OnePointFive", {10, 0, 0, 0}, 1.5, 150},
                      WaitCase{"ZeroWaitsForTheClockToMove", {10, 0, 0, 0}, 0.0, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

// --- The answer window --------------------------------------------------------------

struct WindowCase {
  const char* name;
  station::AnswerTimes times;
  std::int32_t today;
  pc::CivilTime now;
  bool answer;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class AnswerWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(AnswerWindow, AnswersInsideBothBounds) {
  const WindowCase& c = GetParam();
  EXPECT_EQ(station::answer_window(c.times, c.today, pc::time_of_day(c.now)), c.answer);
}

// A time of day (hundredths since midnight plus 1).
constexpr std::int32_t tod(int h, int m) { return h * 360000 + m * 6000 + 1; }
constexpr station::AnswerTimes kDaily{0, tod(8, 0), 0, tod(18, 0)};
constexpr station::AnswerTimes kDays10To12{10, tod(22, 0), 12, tod(6, 0)};

INSTANTIATE_TEST_SUITE_P(
    Moments, AnswerWindow,
    ::testing::Values(WindowCase{"DailyJustBefore", kDaily, 46000, {7, 59, 59, 99}, false},
                      WindowCase{"DailyAtOn", kDaily, 46000, {8, 0, 0, 0}, true},
                      WindowCase{"DailyNoon", kDaily, 46000, {12, 0, 0, 0}, true},
                      WindowCase{"DailyAtOff", kDaily, 46000, {18, 0, 0, 0}, true},
                      WindowCase{"DailyJustAfter", kDaily, 46000, {18, 0, 0, 1}, false},
                      WindowCase{"DailyAnyDay", kDaily, 85835, {9, 0, 0, 0}, true},
                      WindowCase{"DatedDayBefore", kDays10To12, 9, {23, 0, 0, 0}, false},
                      WindowCase{"DatedFirstDayBeforeOn", kDays10To12, 10, {21, 59, 59, 99}, false},
                      WindowCase{"DatedAtOn", kDays10To12, 10, {22, 0, 0, 0}, true},
                      WindowCase{"DatedMiddleDayEarly", kDays10To12, 11, {0, 0, 0, 0}, true},
                      WindowCase{"DatedMiddleDayNoon", kDays10To12, 11, {12, 0, 0, 0}, true},
                      WindowCase{"DatedLastDayAtOff", kDays10To12, 12, {6, 0, 0, 0}, true},
                      WindowCase{"DatedLastDayJustAfter", kDays10To12, 12, {6, 0, 0, 1}, false},
                      WindowCase{"DatedDayAfter", kDays10To12, 13, {1, 0, 0, 0}, false},
                      WindowCase{"OneDaySpan", {10, tod(8, 0), 10, tod(9, 0)}, 10, {8, 30, 0, 0}, true},
                      WindowCase{"OneDaySpanOtherDay", {10, tod(8, 0), 10, tod(9, 0)}, 11, {8, 30, 0, 0}, false}),
    [](const ::testing::TestParamInfo<WindowCase>& p) { return std::string(p.param.name); });

// --- DIALNUM ----------------------------------------------------------------------

class Dialnum : public ModemDriverTest {
 protected:
  explicit Dialnum(pc::CivilTime start = {10, 0, 0, 0}) : ModemDriverTest(start) {}

  // The settings read as INITMODEM leaves them (port 1 at 2400), and
  // destination 3 at `baud` with `phone`.
  void set_up(const std::string& phone, const std::string& prefix = "DT", const std::string& baud = "1200") {
    r.settings({.port = "1", .baud = "2400", .dialprefix = prefix});
    r.destination({.id = 3, .phone = phone, .baud = baud, .err_cnt = 2});
    ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));
    r.tap.sent.clear();
    r.state.LIS.DEST = 3;
  }
  // Runs DIALNUM; its result, and how long it waited after the dial command
  // was out.
  std::uint8_t dial() {
    std::uint8_t result = 9;
    EXPECT_TRUE(r.run([&] {
      result = control.DIALNUM();
      returned_ = r.machine.now();
      dcd_ = (r.state.COMM.MODEMSTATUS(r.state.COM_PORT) & 0x80) != 0;
    }));
    return result;
  }
  pc::Time waited() const { return r.tap.sent.empty() ? 0 : returned_ - r.tap.sent.back().at; }

  pc::Time returned_ = 0;
  bool dcd_ = false;
};

TEST_F(Dialnum, UnknownDestinationSendsNothingAndCountsNothing) {
  set_up("5552000");
  r.state.LIS.DEST = 9;
  r.state.CALL_FAILED = " ";
  pc::VideoMemory window;
  r.at(1500 * kMillisecond, [&] { window = r.machine.video(); });
  const std::size_t tones_before = r.machine.speaker().log().size();
  const pc::Time start = r.world().now();
  std::uint8_t result = 9;
  ASSERT_TRUE(r.run([&] {
    result = control.DIALNUM();
    returned_ = r.machine.now();
  }));
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(r.tap.sent.empty());
  EXPECT_EQ(r.stored_destination(3).ERR_CNT, 2);
  EXPECT_EQ(r.state.CALL_FAILED, " ");
  ASSERT_EQ(r.machine.speaker().log().size(), tones_before + 1);
  EXPECT_EQ(r.machine.speaker().log().back().hz, 500);
  EXPECT_EQ(r.machine.speaker().log().back().hundredths, 100);
  EXPECT_GT(returned_ - start, 4 * kSecond);  // the tone, then 3 seconds
  EXPECT_LT(returned_ - start, 4100 * kMillisecond);
  EXPECT_EQ(window.row_text(11).substr(30, 20), "WAITING FOR RESPONSE");
  EXPECT_EQ(window.row_text(22).substr(30, 17), "X:BAD DESTINATION");
}

// No carrier: "+++" framed by 2.1-second pauses, then the dial command as one
// block of 19 bytes at the destination's speed; the wait ends once more than
// 25.00 seconds have passed, and the destination counts one more failure.
TEST_F(Dialnum, NoCarrierTimesOutAfter25SecondsAndCountsOneFailure) {
  set_up("5559999");
  pc::VideoMemory window;
  r.at(15 * kSecond, [&] { window = r.machine.video(); });
  Texts texts;
  r.state.set_observer(texts);
  EXPECT_EQ(dial(), 1);

  expect_dialogue(r.tap, r.start(), 1200, {{2.1 + 0.16, "+++"}, {2.1, "AT S0=0 DT5559999\r\n"}});
  EXPECT_EQ(r.tap.bursts().back().bytes.size(), 19u);
  EXPECT_EQ(r.tap.lines.back().baud(), 1200u);
  EXPECT_EQ(r.state.COM_BAUD, 1200);
  EXPECT_GT(waited(), 25 * kSecond);
  EXPECT_LE(waited(), 25 * kSecond + 2 * kHundredth);
  EXPECT_EQ(r.state.DES.ERR_CNT, 3);
  EXPECT_EQ(r.stored_destination(3).ERR_CNT, 3);
  EXPECT_EQ(r.state.CALL_FAILED, "1");
  EXPECT_EQ(texts.traces, (std::vector<std::string>{"O:+++", "O:AT S0=0 DT5559999"}));
  EXPECT_EQ(texts.calls, std::vector<std::string>{"dial 5559999"});
  // The window at about 10.6 seconds into the wait: the blinking W, the
  // elapsed seconds centred in their field.
  EXPECT_EQ(window.row_text(11).substr(30, 20), "WAITING FOR RESPONSE");
  EXPECT_EQ(window.at(11, 30).attribute, pc::Attribute::make(runtime::kLightGrey, runtime::kBlack, true));
  EXPECT_EQ(window.at(11, 31).attribute, pc::Attribute::make(runtime::kLightGrey, runtime::kBlack, false));
  const std::string elapsed = window.row_text(12).substr(35, 10);
  EXPECT_TRUE(elapsed.starts_with("  10.") || elapsed.starts_with("   10.")) << '"' << elapsed << '"';
  EXPECT_EQ(window.row_text(12).substr(27, 26).front(), '\xBA');
}

TEST_F(Dialnum, BlankPrefixIsSentAsTwoBlanks) {
  set_up("5552000", "  ");
  r.key_at(5 * kSecond, pc::key::Enter);
  EXPECT_EQ(dial(), 0);
  ASSERT_FALSE(r.tap.bursts().empty());
  EXPECT_EQ(r.tap.bursts().back().bytes, "AT S0=0   5552000\r\n");
}

struct KeyCase {
  const char* name;
  pc::KeyCode key;
  std::uint8_t result;
  int err_cnt;
  const char* call_failed;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class DialnumKeys : public Dialnum, public ::testing::WithParamInterface<KeyCase> {};

// Keys end the wait (others are dropped); Esc counts as a failed call.
TEST_P(DialnumKeys, EndTheWait) {
  const KeyCase& c = GetParam();
  set_up("5559999");
  r.state.CALL_FAILED = " ";
  r.key_at(8 * kSecond, 'z');
  r.key_at(10 * kSecond, c.key);
  EXPECT_EQ(dial(), c.result);
  EXPECT_GT(returned_ - r.start(), 10 * kSecond);
  EXPECT_LT(returned_ - r.start(), 10 * kSecond + 10 * kMillisecond);
  EXPECT_EQ(r.stored_destination(3).ERR_CNT, c.err_cnt);
  EXPECT_EQ(r.state.CALL_FAILED, c.call_failed);
}

INSTANTIATE_TEST_SUITE_P(Keys, DialnumKeys,
                         ::testing::Values(KeyCase{"Enter", pc::key::Enter, 0, 2, " "},
                                           KeyCase{"Esc", pc::key::Esc, 1, 3, "1"}),
                         [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// A modem that holds DSR off (here: nothing on the second port's cable) ends
// the wait at the first status read, with result 0 and no failure counted.
TEST_F(Dialnum, DsrOffEndsTheWaitAtOnce) {
  r.settings({.port = "2", .baud = "2400"});
  r.destination({.id = 3, .phone = "5552000", .baud = "2400"});
  ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));
  r.state.LIS.DEST = 3;
  r.state.CALL_FAILED = " ";
  const std::size_t sent_before = r.com2.sent.size();
  std::uint8_t result = 9;
  ASSERT_TRUE(r.run([&] {
    result = control.DIALNUM();
    returned_ = r.machine.now();
  }));
  EXPECT_EQ(result, 0);
  // The last byte may still be in the UART when the program returns: let
  // it reach the line.
  r.world().run_for(10 * kMillisecond);
  EXPECT_EQ(r.com2.sent_text().substr(sent_before), "+++AT S0=0 DT5552000\r\n");
  EXPECT_LT(std::abs(returned_ - r.com2.sent.back().at), 5 * kMillisecond);
  EXPECT_EQ(r.stored_destination(3).ERR_CNT, 0);
  EXPECT_EQ(r.state.CALL_FAILED, " ");
}

class DialnumAtMidnight : public Dialnum {
 protected:
  DialnumAtMidnight() : Dialnum({23, 59, 50, 0}) {}
};

// Started at 23:59:50 the wait runs over midnight: it ends after 25 seconds,
// not at once and not after a day.
TEST_F(DialnumAtMidnight, TimesOutTheNextDayAfter25Seconds) {
  set_up("5559999");
  EXPECT_EQ(dial(), 1);
  EXPECT_GT(waited(), 25 * kSecond);
  EXPECT_LE(waited(), 25 * kSecond + 2 * kHundredth);
  EXPECT_EQ(pc::day_number_at(returned_), pc::day_number(test_support::kToday) + 1);
  EXPECT_EQ(r.stored_destination(3).ERR_CNT, 3);
}

// A second station's modem answers: the wait ends with 0 as soon as DCD rises.
TEST_F(Dialnum, ConnectsToAStationThatAnswers) {
  test_support::UartStation other(r.world(), r.exchange, "5552000");
  set_up("5552000", "DT", "2400");
  bool answered = false;
  Texts texts;
  r.state.set_observer(texts);
  r.world().start(other.machine, [&](pc::Machine&) {
    other.open(48);
    other.command("ATZ S0=1 H\r\n");
    answered = other.wait_carrier(60 * kSecond);
  });
  EXPECT_EQ(dial(), 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(texts.calls, (std::vector<std::string>{"dial 5552000", "connected 5552000"}));
  EXPECT_EQ(r.modem.state(), modem::Modem::State::Online);
  EXPECT_TRUE(dcd_);
  EXPECT_LT(waited(), 25 * kSecond);
  EXPECT_EQ(r.stored_destination(3).ERR_CNT, 2);
  EXPECT_EQ(r.state.CALL_FAILED, " ");
}

// Mend: a station that calls this one while it prepares to dial is answered
// by the modem (auto-answer is on until the dial command's "S0=0"). Its
// carrier, up before the dial command would go out, is its call: DIALNUM
// sends no dial command, counts nothing, and leaves the call up for the
// ready state to serve.
struct CallerCase {
  const char* name;
  double caller_dials_at;  // seconds from the start of the run
  double dialnum_after;    // seconds from the start of the run
  const char* sent;        // what the modem received from the station meanwhile
};

void PrintTo(const CallerCase& c, std::ostream* os) { *os << c.name; }

class DialnumMeetsACaller : public Dialnum, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(DialnumMeetsACaller, LeavesTheCallerOnTheLine) {
  const CallerCase& c = GetParam();
  test_support::UartStation other(r.world(), r.exchange, "5552000");
  set_up("5552000", "DT", "2400");
  r.state.CALL_FAILED = " ";
  Texts texts;
  r.state.set_observer(texts);
  bool connected = false;
  r.world().start(other.machine, [&](pc::Machine&) {
    other.open(48);
    other.pause(static_cast<pc::Time>(c.caller_dials_at * kSecond));
    other.send(std::string("ATDT") + test_support::kOwnNumber + "\r");
    connected = other.wait_carrier(30 * kSecond);
  });
  std::uint8_t result = 9;
  ASSERT_TRUE(r.run([&] {
    control.WAITER(c.dialnum_after);
    result = control.DIALNUM();
    dcd_ = (r.state.COMM.MODEMSTATUS(r.state.COM_PORT) & 0x80) != 0;
  }));
  EXPECT_EQ(result, station::kCallerOnLine);
  std::string sent;
  for (const auto& b : r.tap.bursts()) sent += b.bytes;
  EXPECT_EQ(sent, c.sent);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(dcd_);
  EXPECT_EQ(r.modem.state(), modem::Modem::State::Online);
  EXPECT_EQ(r.stored_destination(3).ERR_CNT, 2);
  EXPECT_EQ(r.state.CALL_FAILED, " ");
  EXPECT_EQ(texts.traces.back(), "I:INCOMING CALL");
  EXPECT_TRUE(texts.calls.empty());  // no call of its own was started
}

INSTANTIATE_TEST_SUITE_P(Timing, DialnumMeetsACaller,
                         ::testing::Values(CallerCase{"UpBeforeDialnum", 0, 2, ""},
                                           CallerCase{"DuringTheFirstPause", 1, 0, ""},
                                           CallerCase{"DuringTheSecondPause", 3.5, 0, "+++"}),
                         [](const ::testing::TestParamInfo<CallerCase>& p) { return std::string(p.param.name); });

// The ready state may turn the count off for a dial it expects may meet a
// busy line: the call still fails (CALL_FAILED "1"), the count stays.
TEST_F(Dialnum, NoCarrierUncountedWhenCountingIsOff) {
  set_up("5559999");
  control.count_failed_calls(false);
  EXPECT_EQ(dial(), 1);
  EXPECT_EQ(r.stored_destination(3).ERR_CNT, 2);
  EXPECT_EQ(r.state.CALL_FAILED, "1");
}

}  // namespace
