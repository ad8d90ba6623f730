#include "modem/modem.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dialer_strings.h"
#include "support/fake_serial_port.h"

namespace {

using modem::LineEvent;
using modem::Modem;
using pc::kMillisecond;
using pc::kSecond;
using pc::Time;

// A telephone line under the test's control: records what the modem does,
// and hands it the events the test scripts.
class ScriptedLine final : public modem::TelephoneLine {
 public:
  void off_hook(Time) override { actions.push_back("off hook"); }
  void on_hook(Time) override { actions.push_back("on hook"); }
  void dial(Time t, const std::string& number, std::uint32_t speed) override {
    actions.push_back("dial " + number + " " + std::to_string(speed));
    dialled_at = t;
  }
  void answer(Time, std::uint32_t speed) override { actions.push_back("answer " + std::to_string(speed)); }
  void send(Time t, std::uint8_t byte) override {
    sent += static_cast<char>(byte);
    sent_at.push_back(t);
  }
  Time next_event() const override { return events.empty() ? pc::kNever : events.front().at; }
  std::optional<LineEvent> take(Time now) override {
    if (events.empty() || events.front().at > now) return std::nullopt;
    LineEvent e = events.front();
    events.pop_front();
    return e;
  }
  bool dial_tone() const override { return tone; }

  bool did(const std::string& action) const {
    for (const auto& a : actions)
      if (a == action) return true;
    return false;
  }

  std::vector<std::string> actions;
  std::deque<LineEvent> events;
  std::string sent;
  std::vector<Time> sent_at;
  Time dialled_at = -1;
  bool tone = true;
};

// One modem on a manual clock, with a terminal at 38400 baud on its cable.
class ModemTest : public ::testing::Test {
 protected:
  ModemTest() : port([this] { return now; }), modem([this] { return now; }, line) {
    modem.attach(&port);
    modem.set_control({.dtr = true, .rts = true});
  }

  // Runs every event due up to now + d.
  void run_for(Time d) {
    const Time end = now + d;
    for (;;) {
      const Time t = modem.next_event();
      if (t > end) break;
      now = std::max(now, t);
      modem.advance(now);
    }
    now = end;
    modem.advance(now);
  }
  void type(const std::string& s) {
    for (char c : s) {
      modem.transmit(static_cast<std::uint8_t>(c));
      run_for(port.char_time());
    }
  }
  // What the terminal gets for a command line, within a second.
  std::string reply(const std::string& s) {
    port.text.clear();
    type(s);
    run_for(kSecond);
    return port.text;
  }
  void event(LineEvent::Kind kind, std::uint32_t speed = 0, std::uint8_t byte = 0) {
    line.events.push_back({kind, now, speed, byte});
  }
  void connect_call(std::uint32_t speed = 2400) {
    ASSERT_EQ(reply("ATE0\r"), "ATE0\r\r\nOK\r\n");
    reply("ATDT5551234\r");
    event(LineEvent::Kind::Connected, speed);
    run_for(kSecond);
    ASSERT_EQ(modem.state(), Modem::State::Online);
  }

  Time now = 1000 * kSecond;
  ScriptedLine line;
  test_support::FakeSerialPort port;
  Modem modem;
};

TEST_F(ModemTest, AnswersCommandLines) {
  ASSERT_EQ(reply("AT\r"), "AT\r\r\nOK\r\n");  // echo on at first
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"AT\r", "\r\nOK\r\n"},
      {"at\r\n", "\r\nOK\r\n"},
      {"aT e 0 V 1\r", "\r\nOK\r\n"},
      {"AT&F E0 V1 &C1 &D2\r", "\r\nOK\r\n"},
      {"ATZ\r", "\r\nOK\r\n"},  // Z brings the echo back, for the next line
      {"ATE0 Q0 X4 L1 M0 &S0 &K3 &C1 &D2\r", "ATE0 Q0 X4 L1 M0 &S0 &K3 &C1 &D2\r\r\nOK\r\n"},
      {"ATS0=2 S7=30 S0? S7?\r", "\r\n002\r\n\r\n030\r\n\r\nOK\r\n"},
      {"ATS12?\r", "\r\n050\r\n\r\nOK\r\n"},
      {"ATS3 ?\r", "\r\n013\r\n\r\nOK\r\n"},
      {"ATS256=1\r", "\r\nERROR\r\n"},
      {"ATS0=256\r", "\r\nERROR\r\n"},
      {"ATX8\r", "\r\nERROR\r\n"},
      {"ATE2\r", "\r\nERROR\r\n"},
      {"AT&C2\r", "\r\nERROR\r\n"},
      {"AT&Z\r", "\r\nERROR\r\n"},
      {"AT\\Q4\r", "\r\nERROR\r\n"},
      {"AT*MM\r", "\r\nOK\r\n"},
      {"AT*ZZ\r", "\r\nERROR\r\n"},
      {"ATY2\r", "\r\nERROR\r\n"},
      {"ATK\r", "\r\nERROR\r\n"},
      {"AT+++\r", "\r\nERROR\r\n"},
      {"ATO\r", "\r\nERROR\r\n"},  // no call to go back to
      {"ATA1\r", "\r\nERROR\r\n"},
      {"ATI3\r", "\r\nKESTREL emulated Hayes-command modem\r\n\r\nOK\r\n"},
      {"ATI10\r", "\r\nERROR\r\n"},
      {"ATI2\r", "\r\nOK\r\n"},
      {"garbage before AT\r", "\r\nOK\r\n"},
      {"ATH\r", "\r\nOK\r\n"},
      {"AT H0 S0=0 \r\n", "\r\nOK\r\n"},
      {"ATV0\r", "0\r"},
      {"ATX9\r", "4\r"},
      {"ATV1Q1\r", ""},
      {"ATQ0\r", "\r\nOK\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
}

// Init strings as dialers and terminal programs send them: every command of
// the common dialect and of V.250 in them is taken.
TEST_F(ModemTest, DialersInitStringsAreTaken) {
  reply("ATE0\r");
  for (const char* init : {
           "ATQ0 V1 E1 S0=0 &C1 &D2 +FCLASS=0\r",
           "AT&FE0V1&C1&D2S0=0W2\r",
           "AT&F1 E0 Z1\r",
           "ATZ2 E0\r",
           "ATQ0E0V1X4&C1&D2&K3S0=0\r",
           "ATQ0X4&A3&B1&D2&H1&K3&M4&N0&R2E0\r",
           "AT&FE0V1Q0X4&C1&D2\\N3%C1\r",
           "ATL1M1&G0&J0&L0&P0&Q5&T0&X0&Y0&I0&E0%E2\r",
           "ATB0N1TY0 P T\r",
           "AT#CID=1;+VCID=1;+IFC=2,2;+IPR=115200;+MS=V34,1,300,33600\r",
           "ATS95=44 S255=1 S255?\r",
       }) {
    const std::string got = reply(init);
    EXPECT_EQ(got.find("ERROR"), std::string::npos) << init << got;
    EXPECT_TRUE(got.ends_with("\r\nOK\r\n")) << init << got;
  }
  EXPECT_EQ(modem.registers()[255], 1);
}

// Every C-Kermit modem type's init string and other command strings, and
// other dialers' defaults and probing: each is OK, so that no dialer stops
// with "Error initializing modem".
TEST_F(ModemTest, EveryDialersCommandStringsAreOk) {
  const auto ok = [&](const std::string& what, const char* command) {
    const std::string got = reply(command);
    EXPECT_EQ(got.find("ERROR"), std::string::npos) << what << ": " << command << got;
    EXPECT_TRUE(got.ends_with("\r\nOK\r\n")) << what << ": " << command << got;
  };
  for (const auto& [type, init] : test_data::kKermitInitStrings) ok(type, init);
  for (const char* command : test_data::kKermitOtherStrings) ok("C-Kermit", command);
  for (const char* command : test_data::kOtherDialerStrings) ok("other dialers", command);
}

// What the dialects' commands keep: \Q and +IFC are the other dialects'
// &K, X5..X7 are taken as X4 (BUSY and NO DIALTONE reported).
TEST_F(ModemTest, DialectSettingsAreKept) {
  reply("ATE0\r");
  const auto flow_in_profile = [&] {
    const std::string v = reply("AT&V\r");
    const std::size_t at = v.find("&K");
    return at == std::string::npos ? std::string() : v.substr(at, 3);
  };
  const std::pair<const char*, const char*> cases[] = {
      {"AT\\Q0\r", "&K0"},
      {"AT\\Q1\r", "&K4"},
      {"AT\\Q2\r", "&K3"},
      {"AT\\Q3\r", "&K3"},
      {"AT+IFC=0,0\r", "&K0"},
      {"AT+IFC=1,1\r", "&K4"},
      {"AT+IFC=2\r", "&K4"},  // only the first value, the terminal's hold on the modem
      {"AT+IFC=2,2\r", "&K3"},
      {"AT&F\r", "&K3"},
  };
  for (const auto& [command, flow] : cases) {
    reply(command);
    EXPECT_EQ(flow_in_profile(), flow) << command;
  }
  reply("ATE0&K4\r");
  EXPECT_EQ(reply("AT+IFC?\r"), "\r\n+IFC: 1,1\r\n\r\nOK\r\n");
  reply("ATX5\r");
  line.tone = false;
  EXPECT_EQ(reply("ATDT1\r"), "\r\nNO DIALTONE\r\n");
}

TEST_F(ModemTest, ExtendedCommandsAnswerWithPlausibleValues) {
  reply("ATE0\r");
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"AT+FCLASS?\r", "\r\n0\r\n\r\nOK\r\n"},
      {"AT+FCLASS=?\r", "\r\n0\r\n\r\nOK\r\n"},
      {"AT+GMI;+GMR\r", "\r\nKESTREL\r\n\r\n1.0\r\n\r\nOK\r\n"},
      {"AT+GCAP\r", "\r\n+GCAP: +FCLASS, +MS\r\n\r\nOK\r\n"},
      {"AT+IFC?\r", "\r\n+IFC: 2,2\r\n\r\nOK\r\n"},
      {"AT+VCID=?\r", "\r\n+VCID: (0-2)\r\n\r\nOK\r\n"},
      {"AT+GMI=?\r", "\r\nOK\r\n"},
      {"AT+FCLASS=1\r", "\r\nERROR\r\n"},  // data only
      {"AT+FCLASS=0S7?\r", "\r\n050\r\n\r\nOK\r\n"},  // a number ends at a letter
      {"AT+FCLASS=0,0\r", "\r\nERROR\r\n"},              // more values than the range
      {"AT+MS=V92;+MS=11,1;+MS=v34,,0,33600\r", "\r\nOK\r\n"},
      {"AT+MS=V99\r", "\r\nERROR\r\n"},
      {"AT+DS=3,0,2048,32;+DS=,,4096\r", "\r\nERROR\r\n"},
      {"AT+ES=3,0,2;+EB=1,0,30\r", "\r\nOK\r\n"},
      {"AT+IFC=3,0\r", "\r\nERROR\r\n"},
      {"AT+GMI=1\r", "\r\nERROR\r\n"},
      {"AT+GMI?\r", "\r\nERROR\r\n"},
      {"AT+CGMI;+CGMM\r", "\r\nKESTREL\r\n\r\nKESTREL emulated Hayes-command modem\r\n\r\nOK\r\n"},
      {"AT+CPIN?\r", "\r\nERROR\r\n"},  // no SIM in a telephone modem
      {"AT#CID?\r", "\r\n0\r\n\r\nOK\r\n"},
      {"ATE+GMI\r", "\r\nKESTREL\r\n\r\nOK\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
}

// &W keeps the profile in memory, Z (and a DTR drop under &D3) brings it
// back, &F the factory's; &V shows both.
TEST_F(ModemTest, StoredProfile) {
  reply("ATE0 X3 S0=2 &W\r");
  reply("ATE1 X4 S0=0 Z\r");
  EXPECT_EQ(modem.registers()[modem::sreg::kAutoAnswerRings], 2);
  EXPECT_EQ(reply("AT&V\r"),
            "\r\nACTIVE PROFILE:\r\n"
            "E0 L1 M1 Q0 V1 X3 &C1 &D2 &K3 &S0\r\n"
            "S00:002 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050\r\n"
            "S08:002 S09:006 S10:014 S11:095 S12:050\r\n"
            "STORED PROFILE:\r\n"
            "E0 L1 M1 Q0 V1 X3 &C1 &D2 &K3 &S0\r\n"
            "S00:002 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050\r\n"
            "S08:002 S09:006 S10:014 S11:095 S12:050\r\n"
            "\r\nOK\r\n");
  reply("AT&F&D3\r");
  EXPECT_EQ(modem.registers()[modem::sreg::kAutoAnswerRings], 0);
  modem.set_control({});
  modem.set_control({.dtr = true, .rts = true});
  EXPECT_EQ(modem.registers()[modem::sreg::kAutoAnswerRings], 2);
  EXPECT_EQ(reply("AT\r"), "\r\nOK\r\n");  // no echo: E0 came back too
}

// Digits kept by ";" belong to the call being placed: a hang-up, a reset
// and the end of a call drop them.
TEST_F(ModemTest, DigitsKeptBySemicolonGoWithTheCall) {
  reply("ATE0 S7=5\r");
  struct Case {
    const char* name;
    std::function<void()> between;
  };
  const Case cases[] = {
      {"ATH", [&] { reply("ATH\r"); }},
      {"ATZ", [&] { reply("ATZ E0 S7=5\r"); }},
      {"ATH then ATZ", [&] { reply("ATH\r"); reply("ATZ E0 S7=5\r"); }},
      {"a call that failed", [&] { reply("ATDT1\r"); run_for(6 * kSecond); }},
      {"a call that was made", [&] {
         reply("ATDT2\r");
         event(LineEvent::Kind::Connected, 2400);
         run_for(kSecond);
         event(LineEvent::Kind::HungUp);
         run_for(kSecond);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply("ATDT555;\r"), "\r\nOK\r\n") << c.name;
    c.between();
    line.actions.clear();
    reply("ATDT1234\r");
    EXPECT_TRUE(line.did("dial 1234 38400")) << c.name;
    reply("\r");
  }
}

TEST_F(ModemTest, ErrorStopsTheLineButKeepsWhatRanBefore) {
  reply("ATE0\r");
  EXPECT_EQ(reply("ATS0=3 X9 S0=4\r"), "\r\nERROR\r\n");
  EXPECT_EQ(modem.registers()[modem::sreg::kAutoAnswerRings], 3);
}

TEST_F(ModemTest, TheStationsInitLinesWork) {
  for (const char* init : {"ATZ S0=1 H \r\n", "AT&F E0 V1 &C1 &D2 S0=1 H \r\n", "AT S0=1 H\r\n"}) {
    reply("AT S0=0\r");
    EXPECT_NE(reply(init).find("OK\r\n"), std::string::npos) << init;
    EXPECT_EQ(modem.registers()[modem::sreg::kAutoAnswerRings], 1) << init;
    EXPECT_FALSE(modem.is_off_hook());
  }
}

TEST_F(ModemTest, OverlongLineIsAnError) {
  reply("ATE0\r");
  EXPECT_EQ(reply("AT" + std::string(300, 'E') + "\r"), "\r\nERROR\r\n");
  EXPECT_EQ(reply("AT\r"), "\r\nOK\r\n");
}

TEST_F(ModemTest, S3AndS5ChangeTheLineEndAndTheEditKey) {
  reply("ATE0 S3=33 S5=35\r");
  EXPECT_EQ(reply("ATX9#1!"), "!\nOK!\n");  // S3 also frames the results
  reply("ATS3=13\r");
}

TEST_F(ModemTest, NumericResultsForConnectSpeeds) {
  reply("ATE0 V0\r");
  reply("ATD5551234\r");
  event(LineEvent::Kind::Connected, 2400);
  run_for(kSecond);
  EXPECT_EQ(port.text, "10\r");
}

TEST_F(ModemTest, DialStrings) {
  reply("ATE0\r");
  struct Case {
    const char* line;
    const char* action;
  };
  const Case cases[] = {
      {"AT S0=0 DT5551234\r\n", "dial 5551234 38400"},
      {"ATDP 555-12 34\r", "dial 5551234 38400"},
      {"ATD(0)12*#\r", "dial 012*# 38400"},
      {"ATDTlocalhost:6401\r", "dial localhost:6401 38400"},
      {"ATD[::1]:23\r", "dial [::1]:23 38400"},
      {"ATDW9\r", "dial 9 38400"},
  };
  for (const Case& c : cases) {
    line.actions.clear();
    port.text.clear();
    type(c.line);
    run_for(kSecond);
    EXPECT_TRUE(line.did(c.action)) << c.line;
    EXPECT_EQ(port.text, "") << c.line;  // no result while dialling
    reply("\r");                         // a key gives up
    EXPECT_FALSE(modem.is_off_hook());
  }
  EXPECT_EQ(reply("ATDT555X\r"), "\r\nERROR\r\n");
}

TEST_F(ModemTest, CommaPausesAndSemicolonKeepsTheDigits) {
  reply("ATE0\r");
  EXPECT_EQ(reply("ATDT9;\r"), "\r\nOK\r\n");
  EXPECT_TRUE(modem.is_off_hook());
  const Time typed = now;
  type("ATDT,,555\r");
  run_for(5 * kSecond);
  EXPECT_TRUE(line.did("dial 9555 38400"));
  EXPECT_GE(line.dialled_at - typed, 4 * kSecond);  // two commas of S8 = 2 s
  EXPECT_LT(line.dialled_at - typed, 4 * kSecond + 10 * kMillisecond);
}

TEST_F(ModemTest, NoCarrierAfterS7) {
  reply("ATE0 S7=10\r");
  reply("ATDT5550000\r");
  run_for(8 * kSecond);
  EXPECT_EQ(port.text, "");
  run_for(2 * kSecond);
  EXPECT_EQ(port.text, "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(modem.is_off_hook());
  EXPECT_TRUE(line.did("on hook"));
  EXPECT_EQ(reply("ATDT@5550000\r"), "");
  run_for(10 * kSecond);
  EXPECT_EQ(port.text, "\r\nNO ANSWER\r\n");
}

TEST_F(ModemTest, BusyAndNoDialToneDependOnX) {
  reply("ATE0\r");
  struct Case {
    const char* x;
    bool tone;
    const char* result;
  };
  const Case cases[] = {
      {"ATX4\r", true, "\r\nBUSY\r\n"},       {"ATX3\r", true, "\r\nBUSY\r\n"},
      {"ATX2\r", true, "\r\nNO CARRIER\r\n"}, {"ATX0\r", true, "\r\nNO CARRIER\r\n"},
      {"ATX4\r", false, "\r\nNO DIALTONE\r\n"}, {"ATX3\r", false, "\r\nNO CARRIER\r\n"},
  };
  for (const Case& c : cases) {
    reply(c.x);
    line.tone = c.tone;
    port.text.clear();
    type("ATD1\r");
    if (c.tone) event(LineEvent::Kind::Busy);
    run_for(kSecond);
    EXPECT_EQ(port.text, c.result) << c.x << c.tone;
    EXPECT_FALSE(modem.is_off_hook());
  }
}

TEST_F(ModemTest, OnLineDataPassesEightBitCleanAtTheConnectionSpeed) {
  connect_call(2400);
  EXPECT_EQ(port.text.substr(port.text.size() - 16), "\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(port.signals.dcd);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  type(all);
  run_for(2 * kSecond);
  EXPECT_EQ(line.sent, all);
  for (std::size_t i = 1; i < line.sent_at.size(); ++i)
    EXPECT_GE(line.sent_at[i] - line.sent_at[i - 1], 10 * kSecond / 2400);
  port.text.clear();
  port.arrivals.clear();
  for (int i = 0; i < 256; ++i) event(LineEvent::Kind::Data, 0, static_cast<std::uint8_t>(i));
  run_for(kSecond);
  EXPECT_EQ(port.text, all);
  for (std::size_t i = 1; i < port.arrivals.size(); ++i)
    EXPECT_GE(port.arrivals[i] - port.arrivals[i - 1], port.char_time());
}

TEST_F(ModemTest, BytesToTheTerminalArePacedAtItsSpeed) {
  port.settings.divisor = 384;  // 300 baud
  port.text.clear();
  type("AT\r");
  run_for(kSecond);
  ASSERT_EQ(port.text, "AT\r\r\nOK\r\n");
  for (std::size_t i = 1; i < port.arrivals.size(); ++i)
    EXPECT_GE(port.arrivals[i] - port.arrivals[i - 1], kSecond / 30);
}

// A host that comes round only every millisecond: a UART gets at most one
// byte a visit, but a terminal that buffers (a pty) gets what fell due
// meanwhile, so the data keeps the terminal's speed.
TEST_F(ModemTest, BufferedTerminalKeepsItsSpeedWhenTheHostComesLate) {
  for (const bool buffered : {false, true}) {
    modem.set_terminal_buffered(buffered);
    reply("ATZ\r");
    connect_call(38400);
    port.text.clear();
    for (int i = 0; i < 3840; ++i) event(LineEvent::Kind::Data, 0, static_cast<std::uint8_t>(i));
    for (int ms = 0; ms < 1010; ++ms) {
      now += kMillisecond;
      modem.advance(now);
    }
    if (buffered)
      EXPECT_EQ(port.text.size(), 3840u);
    else
      EXPECT_LE(port.text.size(), 1010u);
    event(LineEvent::Kind::HungUp);
    run_for(5 * kSecond);
  }
}

// A terminal at 38400 sending into a call at 2400, waiting for CTS before
// each byte as a half-duplex COMM does: it is held back about a second at a
// time at most, so it finishes close to when the line does, and nothing is
// lost.
TEST_F(ModemTest, CtsHoldsBackATerminalFasterThanTheLine) {
  connect_call(2400);
  std::string data;
  for (int i = 0; i < 12000; ++i) data += static_cast<char>(i * 7);
  const Time start = now;
  Time longest_hold = 0;
  for (char c : data) {
    const Time held_from = now;
    while (!port.signals.cts) run_for(port.char_time());
    longest_hold = std::max(longest_hold, now - held_from);
    modem.transmit(static_cast<std::uint8_t>(c));
    run_for(port.char_time());
  }
  const Time typed = now - start;
  run_for(10 * kSecond);
  EXPECT_EQ(line.sent, data);
  EXPECT_GT(longest_hold, 0);
  EXPECT_LT(longest_hold, 1500 * kMillisecond);  // COMM gives up after about 3 s
  EXPECT_GT(typed, (12000 - 240) * kSecond / 240);  // at most a second ahead of the line
  EXPECT_FALSE(modem.full());
  EXPECT_TRUE(port.signals.cts);
}

// A terminal that ignores CTS overflows the buffer: the modem keeps what
// fits (no more than its limit) and loses the rest.
TEST_F(ModemTest, TerminalIgnoringCtsLosesWhatPassesTheBuffer) {
  connect_call(2400);
  std::string data;
  for (int i = 0; i < 80000; ++i) data += static_cast<char>(i % 251);
  type(data);
  run_for(400 * kSecond);
  EXPECT_LT(line.sent.size(), data.size());
  EXPECT_GT(line.sent.size(), Modem::kBufferLimit);
  EXPECT_EQ(line.sent.substr(0, Modem::kBufferLimit), data.substr(0, Modem::kBufferLimit));
}

// A host that can hold its writer back (a pty) takes only the room the
// modem has: a flood in command state waits behind at most a second of
// echo, so a command after it is answered at once.
TEST_F(ModemTest, FloodInCommandStateWaitsBehindASecondOfEcho) {
  const std::string flood(100000, 'x');
  std::size_t taken = 0;
  std::size_t most_taken = 0;
  while (taken < flood.size()) {
    const std::size_t burst = std::min(modem.room(), flood.size() - taken);
    EXPECT_EQ(burst == 0, modem.full());
    for (std::size_t i = 0; i < burst; ++i) modem.transmit(static_cast<std::uint8_t>(flood[taken++]));
    most_taken = std::max(most_taken, burst);
    run_for(kMillisecond);
  }
  EXPECT_LE(most_taken, 3840u);  // a second at 38400
  while (modem.full()) run_for(kMillisecond);
  port.text.clear();
  const Time typed = now;
  type("\rATZ\r");
  while (port.text.find("OK\r\n") == std::string::npos && now - typed < 5 * kSecond) run_for(kMillisecond);
  EXPECT_NE(port.text.find("OK\r\n"), std::string::npos);
  EXPECT_LT(now - typed, 1500 * kMillisecond);
}

// A far end faster than the terminal (a terminal slower than the call, or
// one held back by its host) waits at the line: the modem keeps at most a
// second of the terminal's bytes, the rest stays with the line, and all of
// it reaches the terminal in order. On the TCP line that is what holds a
// flooding far end back (host/lines/tcp_line.h).
TEST_F(ModemTest, FarEndFasterThanTheTerminalWaitsAtTheLine) {
  connect_call(2400);
  port.settings.divisor = 384;  // the terminal goes down to 300 baud
  port.text.clear();
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i % 253);
  for (char c : data) event(LineEvent::Kind::Data, 0, static_cast<std::uint8_t>(c));
  std::size_t most = 0;
  for (int s = 0; s < 20; ++s) {
    run_for(kSecond / 10);
    most = std::max(most, modem.terminal_backlog());
  }
  EXPECT_LE(most, 64u);  // a second at 300 baud, at the least mark
  EXPECT_GT(line.events.size(), data.size() - 200);
  // Held by its host, the terminal gets nothing and the line keeps the rest.
  modem.hold_terminal(true);
  const std::size_t before = port.text.size();
  run_for(5 * kSecond);
  EXPECT_EQ(port.text.size(), before);
  EXPECT_LE(modem.terminal_backlog(), 64u);
  modem.hold_terminal(false);
  port.settings.divisor = 1;  // 115200: the rest comes at the call's speed
  run_for(100 * kSecond);
  EXPECT_EQ(port.text, data);
  EXPECT_TRUE(line.events.empty());
}

TEST_F(ModemTest, EscapeNeedsItsGuardTimes) {
  connect_call();
  struct Case {
    const char* name;
    Time before;
    const char* pluses;
    Time after;
    const char* then;
    bool escapes;
  };
  const Case cases[] = {
      {"guarded", 1100 * kMillisecond, "+++", 1100 * kMillisecond, "", true},
      {"no silence before", 200 * kMillisecond, "+++", 1100 * kMillisecond, "", false},
      {"a byte after", 1100 * kMillisecond, "+++", 500 * kMillisecond, "x", false},
      {"four pluses", 1100 * kMillisecond, "++++", 1100 * kMillisecond, "", false},
  };
  for (const Case& c : cases) {
    type("data");
    run_for(c.before);
    port.text.clear();
    type(c.pluses);
    run_for(c.after);
    type(c.then);
    run_for(1100 * kMillisecond);
    EXPECT_EQ(modem.state() == Modem::State::OnlineCommand, c.escapes) << c.name;
    EXPECT_EQ(port.text == "\r\nOK\r\n", c.escapes) << c.name << ": " << port.text;
    if (modem.state() == Modem::State::OnlineCommand) {
      EXPECT_TRUE(port.signals.dcd);  // the call stays up
      EXPECT_EQ(reply("ATO\r"), "\r\nCONNECT 2400\r\n");
    }
  }
  EXPECT_NE(line.sent.find("+++"), std::string::npos);  // the escape goes on the line as data
}

TEST_F(ModemTest, HangUpFromCommandState) {
  connect_call();
  run_for(2 * kSecond);
  type("+++");
  run_for(2 * kSecond);
  EXPECT_EQ(reply("AT H \r\n"), "\r\nOK\r\n");
  EXPECT_EQ(modem.state(), Modem::State::Command);
  EXPECT_FALSE(port.signals.dcd);
  EXPECT_TRUE(port.signals.dsr);
  EXPECT_TRUE(line.did("on hook"));
}

// The far end may hang up while the station types its own hang-up line.
TEST_F(ModemTest, CommandLineSurvivesACallEndingUnderIt) {
  connect_call();
  run_for(2 * kSecond);
  type("+++");
  run_for(2 * kSecond);
  type("AT S0=1");
  event(LineEvent::Kind::HungUp);
  run_for(kSecond);
  port.text.clear();
  type(" H\r\n");
  run_for(kSecond);
  EXPECT_EQ(port.text, "\r\nOK\r\n");
  EXPECT_EQ(modem.registers()[modem::sreg::kAutoAnswerRings], 1);
}

TEST_F(ModemTest, DtrDropFollowsAmpersandD) {
  struct Case {
    const char* setting;
    Modem::State after;
    const char* result;
  };
  const Case cases[] = {
      {"AT&D0\r", Modem::State::Online, ""},
      {"AT&D1\r", Modem::State::OnlineCommand, "\r\nOK\r\n"},
      {"AT&D2\r", Modem::State::Command, "\r\nNO CARRIER\r\n"},
  };
  for (const Case& c : cases) {
    reply("ATZ\r");
    reply(c.setting);
    connect_call();
    port.text.clear();
    modem.set_control({.dtr = false, .rts = true});
    run_for(kSecond);
    EXPECT_EQ(modem.state(), c.after) << c.setting;
    EXPECT_EQ(port.text, c.result) << c.setting;
    modem.set_control({.dtr = true, .rts = true});
    modem.set_control({.dtr = false, .rts = true});  // and once more: no harm
    modem.set_control({.dtr = true, .rts = true});
    reply("\r");
    event(LineEvent::Kind::HungUp);
    run_for(kSecond);
    reply("ATH\r");
  }
}

TEST_F(ModemTest, FarEndHangingUpDropsCarrier) {
  connect_call();
  port.text.clear();
  event(LineEvent::Kind::HungUp);
  run_for(kSecond);
  EXPECT_EQ(port.text, "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(port.signals.dcd);
  EXPECT_EQ(modem.state(), Modem::State::Command);
}

TEST_F(ModemTest, DcdAlwaysOnUnderC0AndDsrWithCarrierUnderS1) {
  EXPECT_TRUE(port.signals.dsr);
  EXPECT_FALSE(port.signals.dcd);
  reply("AT&C0&S1\r");
  EXPECT_TRUE(port.signals.dcd);
  EXPECT_FALSE(port.signals.dsr);
}

TEST_F(ModemTest, RingsEveryThreeSecondsWithRiForASecond) {
  reply("ATE0\r");
  port.text.clear();
  event(LineEvent::Kind::Incoming);
  const Time start = now;
  std::vector<Time> ri_on, ri_off;
  bool ri = false;
  while (now < start + 6500 * kMillisecond) {
    run_for(10 * kMillisecond);
    if (port.signals.ri != ri) (port.signals.ri ? ri_on : ri_off).push_back(now - start);
    ri = port.signals.ri;
  }
  EXPECT_EQ(port.text, "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n");
  ASSERT_EQ(ri_on.size(), 3u);
  ASSERT_EQ(ri_off.size(), 2u);
  EXPECT_NEAR(static_cast<double>(ri_on[1] - ri_on[0]), 3e9, 2e7);
  EXPECT_NEAR(static_cast<double>(ri_off[0] - ri_on[0]), 1e9, 2e7);
  EXPECT_EQ(modem.registers()[modem::sreg::kRingCount], 3);
  EXPECT_FALSE(line.did("answer 38400"));
  port.text.clear();
  event(LineEvent::Kind::CallerGone);
  run_for(10 * kSecond);
  EXPECT_EQ(port.text, "");
  EXPECT_EQ(modem.registers()[modem::sreg::kRingCount], 0);
}

TEST_F(ModemTest, AnswersAfterS0RingsOrOnA) {
  reply("ATE0 S0=2\r");
  port.text.clear();
  event(LineEvent::Kind::Incoming);
  run_for(2 * kSecond);
  EXPECT_FALSE(line.did("answer 38400"));
  run_for(2 * kSecond);
  EXPECT_TRUE(line.did("answer 38400"));
  EXPECT_EQ(modem.state(), Modem::State::Answering);
  event(LineEvent::Kind::Connected, 9600);
  run_for(kSecond);
  EXPECT_EQ(port.text, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 9600\r\n");

  event(LineEvent::Kind::HungUp);
  reply("ATS0=0\r");
  line.actions.clear();
  event(LineEvent::Kind::Incoming);
  run_for(10 * kSecond);
  EXPECT_FALSE(line.did("answer 38400"));
  reply("ATA\r");
  EXPECT_TRUE(line.did("answer 38400"));
}

TEST_F(ModemTest, NoAutoAnswerWhileDtrIsOff) {
  reply("ATE0 S0=1\r");
  modem.set_control({});
  event(LineEvent::Kind::Incoming);
  run_for(4 * kSecond);
  EXPECT_FALSE(line.did("answer 38400"));
  modem.set_control({.dtr = true});
  run_for(3 * kSecond);
  EXPECT_TRUE(line.did("answer 38400"));
}

// Bytes of every value, thrown at the modem in every state: nothing crashes,
// nothing hangs, and the modem still answers afterwards.
TEST_F(ModemTest, GarbageOfEveryValueInEveryState) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 4000; ++round) {
    std::string garbage = (round % 3 == 0) ? "AT" : "";
    const int length = static_cast<int>(random() % (round % 50 == 0 ? 400 : 40));
    for (int i = 0; i < length; ++i) garbage += static_cast<char>(random() % 256);
    garbage += '\r';
    for (char c : garbage) modem.transmit(static_cast<std::uint8_t>(c));
    switch (random() % 8) {
      case 0: event(LineEvent::Kind::Connected, 2400); break;
      case 1: event(LineEvent::Kind::HungUp); break;
      case 2: event(LineEvent::Kind::Incoming); break;
      case 3: event(LineEvent::Kind::Data, 0, static_cast<std::uint8_t>(random())); break;
      default: break;
    }
    run_for(static_cast<Time>(random() % 3000) * kMillisecond);
    if (round % 500 == 499) {
      // Make sure the modem is still there: reset it the way a station would.
      modem.set_control({.dtr = false});
      modem.set_control({.dtr = true});
      run_for(3 * kSecond);
      for (char c : std::string("+++")) modem.transmit(static_cast<std::uint8_t>(c));
      run_for(3 * kSecond);
    }
  }
  event(LineEvent::Kind::CallerGone);
  event(LineEvent::Kind::HungUp);
  // Whatever S3 ended as, &D3 on a DTR drop brings the factory profile back.
  reply("\rAT&D3\r");
  modem.set_control({.dtr = false});
  modem.set_control({.dtr = true});
  run_for(60 * kSecond);
  EXPECT_NE(reply("\rATE0\r").find("OK"), std::string::npos);
  EXPECT_EQ(reply("AT\r"), "\r\nOK\r\n");
}

}  // namespace

// The dialogue: command lines as typed, the escape, each reply line; no
// echo and no data of the call.
TEST_F(ModemTest, DialogueHoldsCommandLinesEscapeAndReplies) {
  std::vector<std::string> dialogue;
  std::vector<Time> times;
  modem.set_dialogue([&](Time at, bool to_modem, const std::string& l) {
    dialogue.push_back((to_modem ? "< " : "> ") + l);
    times.push_back(at);
  });
  const Time pluses = now;
  reply("+++");
  run_for(2 * kSecond);
  reply("AT E1 S0=1 H\r\n");
  reply("ATDT5551234\r");
  event(LineEvent::Kind::Connected, 2400);
  run_for(kSecond);
  type("data");
  run_for(1100 * kMillisecond);
  type("+++");
  run_for(1100 * kMillisecond);
  reply("ATI0\r");
  const std::vector<std::string> expected = {
      "< +++", "< AT E1 S0=1 H", "> OK", "< ATDT5551234", "> CONNECT 2400", "< +++", "> OK", "< ATI0",
  };
  ASSERT_GE(dialogue.size(), expected.size() + 1);  // ATI0's text and its OK after
  EXPECT_EQ(std::vector<std::string>(dialogue.begin(), dialogue.begin() + static_cast<long>(expected.size())),
            expected);
  EXPECT_EQ(dialogue.back(), "> OK");
  EXPECT_EQ(times[0], pluses);  // a line's time is its first byte's
}
