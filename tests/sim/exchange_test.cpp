/*
 * Drives simulated modems through a telephone exchange and checks what each end reads, when it
 * reads it, and what the exchange counts and logs. Each machine's program is handed to the world,
 * and the assertions after a completed run read what the programs stored through captured
 * references. Most tests talk to the modems in AT commands through a terminal. The crossing tests
 * use the exchange's lines directly, so that event times can be compared exactly. Times are
 * simulated, which is why narrow windows and equal repeat runs can be demanded.
 */
#include "sim/exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modem/modem.h"
#include "sim/world.h"
#include "support/fake_serial_port.h"

namespace {

using modem::Modem;
using pc::kMillisecond;
using pc::kSecond;
using pc::Time;

// A machine with a modem on the exchange and a terminal on the modem's cable.
struct Station {
  // Members initialise in the order they are declared: machine, port, modem. Both clock lambdas
  // read machine, so it must stay first. The modem is declared after the port it is attached to,
  // so it is also destroyed before it.
  Station(sim::World& world, sim::Exchange& exchange, const std::string& number, std::uint16_t divisor)
      : machine(world.add_machine()),
        port([this] { return machine.now(); }, divisor),
        modem([this] { return machine.now(); }, exchange.add_line(number, machine)) {
    modem.attach(&port);
    modem.set_control({.dtr = true, .rts = true});
    machine.add_device(&modem);
  }
  // The machine belongs to the world and outlives the Station, so the modem has to be taken off it
  // before the modem is destroyed.
  ~Station() { machine.remove_device(&modem); }

  void type(const std::string& s) { port.type(machine, modem, s); }
  // Waits for `needle` after what was already seen; true when it came.
  bool expect(const std::string& needle, Time limit = 60 * kSecond) {
    // The search starts at seen, so a reply already matched is not matched again. A timeout leaves
    // seen where it was, and the next expect searches the same text again.
    const auto p = port.wait_for_text(machine, needle, limit, seen);
    if (p == std::string::npos) return false;
    seen = p;
    return true;
  }
  // The caller supplies the closing "\r". A failed ASSERT returns from this function only: the
  // program that called it goes on with its next step.
  void command(const std::string& line) {
    type(line);
    ASSERT_TRUE(expect("OK\r\n")) << line;
  }

  pc::Machine& machine;
  test_support::FakeSerialPort port;
  Modem modem;
  std::size_t seen = 0;
};

// UART divisors of the 115200 base rate: 115200 / 3 = 38400 and 115200 / 48 = 2400.
constexpr std::uint16_t k38400 = 3;
constexpr std::uint16_t k2400 = 48;

// Steps of 7 modulo 256 pass through all 256 byte values before repeating, since 7 is odd; salt 1
// gives 1, 8, 15 and so on. Neighbouring bytes always differ, so the data can't contain "+++".
// Different salts tell the two directions apart.
std::string all_bytes(int n, int salt) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((i * 7 + salt) & 0xFF);
  return s;
}

// The world is declared first and so destroyed last, after the exchange and stations that refer to
// it. Only b runs at 2400, so a call between it and a 38400 station connects at 2400.
class ExchangeTest : public ::testing::Test {
 protected:
  sim::World world{pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0}};
  sim::Exchange exchange{world};
  Station a{world, exchange, "5551000", k38400};
  Station b{world, exchange, "5552000", k2400};
  Station c{world, exchange, "5553000", k38400};
};

TEST_F(ExchangeTest, CallRingsAnswersAfterS0RingsAndCarriesDataBothWaysAtSpeed) {
  const std::string to_b = all_bytes(1200, 1), to_a = all_bytes(1200, 2);
  Time a_connected = 0, a_done = 0;
  // Stays at -1 if b never reaches its CONNECT, which tells that failure from a call that
  // connected without ringing.
  int rings_before_connect = -1;
  world.start(b.machine, [&](pc::Machine&) {
    b.command("ATE0 S0=2\r");
    ASSERT_TRUE(b.expect("CONNECT 2400\r\n"));
    // Only the text up to CONNECT is searched, so nothing in the data that follows can be counted
    // as a ring.
    const std::string before = b.port.text.substr(0, b.seen);
    rings_before_connect = 0;
    for (auto p = before.find("RING"); p != std::string::npos; p = before.find("RING", p + 1))
      ++rings_before_connect;
    EXPECT_TRUE(b.port.signals.dcd);
    // b sends its 1200 bytes before it looks for a's, so both directions are busy at once and the
    // timing below covers a loaded line.
    b.type(to_a);
    ASSERT_TRUE(b.expect(to_b));
    ASSERT_TRUE(b.expect("NO CARRIER\r\n"));
    EXPECT_FALSE(b.port.signals.dcd);
  });
  world.start(a.machine, [&](pc::Machine& m) {
    a.command("ATE0\r");
    // Spaces between commands, two commands on one line and a line feed after the carriage return
    // must all be accepted.
    a.type("AT S0=0 DT5552000\r\n");
    ASSERT_TRUE(a.expect("\r\nCONNECT 2400\r\n"));
    a_connected = m.now();
    a.type(to_b);
    ASSERT_TRUE(a.expect(to_a));
    a_done = m.now();
    // The station's hang-up: pause, "+++", pause, "AT H".
    m.wait_for(2 * kSecond);
    // The pluses count as an escape only with silence on both sides, hence the two-second waits
    // before and after.
    a.type("+++");
    m.wait_for(2 * kSecond);
    ASSERT_TRUE(a.expect("OK\r\n"));
    a.command("AT H \r\n");
    EXPECT_FALSE(a.port.signals.dcd);
  });
  ASSERT_TRUE(world.run_until_done(120 * kSecond));
  EXPECT_EQ(rings_before_connect, 2);
  // 1200 bytes at 2400 baud take at least five seconds.
  EXPECT_GE(a_done - a_connected, 1200 * 10 * kSecond / 2400);
  // At ten bits a byte, 1200 * 10 / 2400 = 5 seconds, so the transfer must take at least 5 and
  // less than 6.
  EXPECT_LT(a_done - a_connected, 1200 * 10 * kSecond / 2400 + kSecond);
}

// Two ways of being busy: c is off hook without a call, and b is already talking to a.
TEST_F(ExchangeTest, BusyWhenOffHookOrInACall) {
  world.start(c.machine, [&](pc::Machine&) { c.command("ATE0 H1\r"); });
  world.start(b.machine, [&](pc::Machine&) { b.command("ATE0 S0=1\r"); });
  world.start(a.machine, [&](pc::Machine& m) {
    // Gives c and b a second to take their setup commands before the first dial.
    m.wait_for(kSecond);
    a.command("ATE0\r");
    a.type("ATDT5553000\r");
    // The short limit shows that busy is reported promptly rather than after a long wait for an
    // answer.
    ASSERT_TRUE(a.expect("\r\nBUSY\r\n", 5 * kSecond));
    a.type("ATDT5552000\r");
    ASSERT_TRUE(a.expect("CONNECT 2400\r\n"));
    c.seen = 0;
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
  // b is in a call with a now: c, dialling it, hears busy.
  world.start(c.machine, [&](pc::Machine&) {
    // c has been off hook since its first program and must hang up before it can dial.
    c.command("ATH0\r");
    c.type("ATDT5552000\r");
    ASSERT_TRUE(c.expect("\r\nBUSY\r\n", 5 * kSecond));
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
}

// The number belongs to none of the three stations. The clock starts before the dial command is
// typed, so the window of 12 to 13 seconds includes the typing.
TEST_F(ExchangeTest, UnknownNumberGivesNoCarrierAfterS7) {
  Time dialled = 0, failed = 0;
  world.start(a.machine, [&](pc::Machine& m) {
    a.command("ATE0 S7=12\r");
    dialled = m.now();
    a.type("ATDT5559999\r");
    ASSERT_TRUE(a.expect("\r\nNO CARRIER\r\n"));
    failed = m.now();
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
  EXPECT_GE(failed - dialled, 12 * kSecond);
  EXPECT_LT(failed - dialled, 13 * kSecond);
}

TEST_F(ExchangeTest, DtrDropUnderD2HangsUpAndTheFarEndLosesCarrier) {
  world.start(b.machine, [&](pc::Machine&) {
    b.command("ATE0 S0=1\r");
    ASSERT_TRUE(b.expect("CONNECT"));
    ASSERT_TRUE(b.expect("NO CARRIER\r\n"));
    EXPECT_FALSE(b.port.signals.dcd);
    EXPECT_EQ(b.modem.state(), Modem::State::Command);
  });
  world.start(a.machine, [&](pc::Machine& m) {
    a.command("ATE0 &D2\r");
    a.type("ATDT5552000\r");
    ASSERT_TRUE(a.expect("CONNECT"));
    m.wait_for(kSecond);
    // Under &D2 the modem hangs up when DTR falls, with no escape or ATH. The caller must report
    // it within a second, and b learns of it as a lost carrier.
    a.modem.set_control({.dtr = false, .rts = false});
    ASSERT_TRUE(a.expect("NO CARRIER\r\n", kSecond));
    EXPECT_FALSE(a.modem.is_off_hook());
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
}

TEST_F(ExchangeTest, PlusesWithoutGuardTimeAreData) {
  world.start(b.machine, [&](pc::Machine&) {
    b.command("ATE0 S0=1\r");
    ASSERT_TRUE(b.expect("CONNECT"));
    ASSERT_TRUE(b.expect("x+++y"));
  });
  world.start(a.machine, [&](pc::Machine& m) {
    a.command("ATE0\r");
    a.type("ATDT5552000\r");
    ASSERT_TRUE(a.expect("CONNECT"));
    // The x comes directly before the pluses, so the leading guard time is missing. The two
    // seconds of silence after them are not enough on their own, and the modem must stay online
    // and pass all five characters on.
    a.type("x+++");
    m.wait_for(2 * kSecond);
    a.type("y");
    m.wait_for(kSecond);
    EXPECT_EQ(a.modem.state(), Modem::State::Online);
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
}

// A call with faults: bytes lost, bent and doubled as the seed says, and
// the call cut after its time; its entry in the call log counts them too.
std::string faulty_call(std::uint64_t seed, sim::ExchangeCounters* counters, sim::CallRecord* record = nullptr) {
  // Each call builds its own world and exchange, so two runs share no state and can differ only
  // through the seed.
  sim::World world{pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0}};
  sim::Exchange exchange{world};
  Station a{world, exchange, "1", k38400};
  Station b{world, exchange, "2", k38400};
  // At 2% each, about 100 of the 5000 bytes sent should meet each fault. Those bytes take about
  // 1.3 seconds at 38400 baud, so they have all left well before the cut at 8 seconds.
  exchange.set_faults({.latency = 20 * kMillisecond, .drop = 0.02, .corrupt = 0.02, .duplicate = 0.02,
                       .cut_after = 8 * kSecond, .seed = seed});
  world.start(b.machine, [&](pc::Machine&) {
    b.command("ATE0 S0=1\r");
    ASSERT_TRUE(b.expect("CONNECT 38400\r\n"));
    ASSERT_TRUE(b.expect("NO CARRIER\r\n", 20 * kSecond));
  });
  world.start(a.machine, [&](pc::Machine&) {
    a.command("ATE0\r");
    a.type("ATDT2\r");
    ASSERT_TRUE(a.expect("CONNECT 38400\r\n"));
    a.type(all_bytes(5000, 3));
    ASSERT_TRUE(a.expect("NO CARRIER\r\n", 20 * kSecond));
  });
  EXPECT_TRUE(world.run_until_done(60 * kSecond));
  *counters = exchange.counters();
  // The exchange has carried one call, so its record is the first; at() throws if none was logged.
  if (record) *record = exchange.call_log().at(0);
  return b.port.text;
}

TEST(ExchangeFaults, AreInjectedDeterministicallyFromTheSeed) {
  sim::ExchangeCounters first{}, again{}, other{};
  sim::CallRecord call;
  const std::string received = faulty_call(7, &first, &call);
  EXPECT_EQ(received, faulty_call(7, &again));
  EXPECT_NE(received, faulty_call(8, &other));
  // Bytes are counted as sent, dropped ones included. Only a sends data, so the total is exactly
  // its 5000.
  EXPECT_EQ(first.bytes, 5000u);
  EXPECT_GT(first.dropped, 50u);
  EXPECT_GT(first.corrupted, 50u);
  EXPECT_GT(first.duplicated, 50u);
  EXPECT_EQ(first.cut, 1u);
  EXPECT_EQ(first.dropped, again.dropped);
  // With a single call on the exchange, the call's own counts must equal the exchange's totals.
  EXPECT_EQ(call.dropped, first.dropped);
  EXPECT_EQ(call.corrupted, first.corrupted);
  EXPECT_EQ(call.duplicated, first.duplicated);
  EXPECT_TRUE(call.cut);
}

TEST_F(ExchangeTest, FaultsOfOneLineStayOnItsCalls) {
  // Every byte is lost on calls with b, while c's line keeps the exchange's default of no faults.
  exchange.set_faults("5552000", {.drop = 1.0});
  world.start(b.machine, [&](pc::Machine&) { b.command("ATE0 S0=1\r"); });
  world.start(c.machine, [&](pc::Machine&) { c.command("ATE0 S0=1\r"); });
  world.start(a.machine, [&](pc::Machine& m) {
    a.command("ATE0\r");
    for (const char* number : {"5552000", "5553000"}) {
      a.type(std::string("ATDT") + number + "\r");
      ASSERT_TRUE(a.expect("CONNECT"));
      a.type("hello");
      m.wait_for(2 * kSecond);
      a.type("+++");
      m.wait_for(2 * kSecond);
      a.command("ATH\r");
    }
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
  EXPECT_EQ(b.port.text.find("hello"), std::string::npos);
  EXPECT_NE(c.port.text.find("hello"), std::string::npos);
  // Five letters and three pluses: the pluses cross the line as data even when they turn out to be
  // an escape. The call to c must add nothing.
  EXPECT_EQ(exchange.counters().dropped, 8u);  // "hello+++" to b
}

TEST(ExchangeFaults, CallIsCutAfterItsTime) {
  sim::World world{pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0}};
  sim::Exchange exchange{world};
  Station a{world, exchange, "1", k38400};
  Station b{world, exchange, "2", k38400};
  exchange.set_faults({.cut_after = 5 * kSecond});
  Time connected = 0, lost = 0;
  world.start(b.machine, [&](pc::Machine&) { b.command("ATE0 S0=1\r"); });
  world.start(a.machine, [&](pc::Machine& m) {
    a.command("ATE0\r");
    a.type("ATDT2\r");
    ASSERT_TRUE(a.expect("CONNECT"));
    connected = m.now();
    ASSERT_TRUE(a.expect("NO CARRIER\r\n"));
    lost = m.now();
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
  // Both times are taken when the text reaches a's terminal, not when the exchange connects or
  // cuts, so the window allows 50 ms below five seconds and 100 ms above.
  EXPECT_GE(lost - connected, 5 * kSecond - 50 * kMillisecond);
  EXPECT_LT(lost - connected, 5 * kSecond + 100 * kMillisecond);
  EXPECT_EQ(exchange.counters().cut, 1u);
  EXPECT_TRUE(exchange.call_log().at(0).cut);
}

// --- What each crossing takes ---------------------------------------------------

// The next event of `line`, taken at the moment it falls due (its `at`).
modem::LineEvent next_on(pc::Machine& m, modem::TelephoneLine& line) {
  while (line.next_event() == pc::kNever || line.next_event() > m.now()) m.poll();
  // The loop ends only once an event is due, so take() has one to return and the result can be
  // dereferenced.
  return *line.take(m.now());
}

struct CrossingCase {
  const char* name;
  Time quantum;  // the world's longest
  Time latency;
};

class Crossing : public ::testing::TestWithParam<CrossingCase> {};

// On the exchange's own lines: a byte arrives its latency after the modem
// stamped it (when it had left, a character time after it started), and the
// signals kSignalTime and the latency after what set them off, however long
// the world's quantum.
TEST_P(Crossing, TakesTheLineTimeWhateverTheQuantum) {
  const auto [name, quantum, latency] = GetParam();
  sim::World world{pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0}, {.quantum = quantum}};
  sim::Exchange exchange{world};
  pc::Machine& ma = world.add_machine();
  pc::Machine& mb = world.add_machine();
  pc::Machine& mc = world.add_machine();
  // Bare lines without modems: nothing but the exchange itself adds to the measured times.
  modem::TelephoneLine& a = exchange.add_line("1", ma);
  modem::TelephoneLine& b = exchange.add_line("2", mb);
  modem::TelephoneLine& c = exchange.add_line("3", mc);
  exchange.set_faults({.latency = latency});
  const Time signal = sim::Exchange::kSignalTime + latency;
  // Ten bits at 2400 baud, a little over 4 ms.
  const Time char_time = 10 * kSecond / 2400;
  using Kind = modem::LineEvent::Kind;
  Time dialled = 0, answered = 0, sent = 0, replied = 0, hung_up = 0, busy_dialled = 0;
  std::vector<modem::LineEvent> at_a, at_b, at_c;
  world.start(ma, [&](pc::Machine& m) {
    m.wait_for(3 * kMillisecond + 123);  // off any quantum's edge
    // The assignment inside the call keeps the very stamp given to the line, so the expected times
    // can be exact.
    a.dial(dialled = m.now(), "2", 2400);
    at_a.push_back(next_on(m, a));  // Connected
    // As a modem sends: stamped when the byte has left.
    sent = m.now() + char_time;
    a.send(sent, 'x');
    at_a.push_back(next_on(m, a));  // the answer
    m.wait_for(7 * kMillisecond);
    a.on_hook(hung_up = m.now());
  });
  world.start(mb, [&](pc::Machine& m) {
    at_b.push_back(next_on(m, b));  // Incoming
    m.wait_for(kMillisecond);
    // The answering end offers 9600 against the caller's 2400; the call must take the lower.
    b.answer(answered = m.now(), 9600);
    at_b.push_back(next_on(m, b));  // Connected
    at_b.push_back(next_on(m, b));  // 'x'
    b.send(replied = m.now() + char_time, 'y');
    at_b.push_back(next_on(m, b));  // HungUp
  });
  world.start(mc, [&](pc::Machine& m) {
    m.wait_for(500 * kMillisecond);  // the call is up by then
    c.dial(busy_dialled = m.now(), "2", 2400);
    at_c.push_back(next_on(m, c));
  });
  ASSERT_TRUE(world.run_until_done(10 * kSecond));
  // Checked before indexing, since a program that stopped early leaves the list short.
  ASSERT_EQ(at_b.size(), 4u);
  EXPECT_EQ(at_b[0].kind, Kind::Incoming);
  EXPECT_EQ(at_b[0].at, dialled + signal);
  EXPECT_EQ(at_b[1].kind, Kind::Connected);
  EXPECT_EQ(at_b[1].at, answered + signal);
  EXPECT_EQ(at_b[1].speed, 2400u);
  EXPECT_EQ(at_b[2].kind, Kind::Data);
  // Data pays the latency only, without kSignalTime: with a latency of 20 ms, 'x' arrives exactly
  // 20 ms after its stamp.
  EXPECT_EQ(at_b[2].at, sent + latency);
  EXPECT_EQ(at_b[3].kind, Kind::HungUp);
  EXPECT_EQ(at_b[3].at, hung_up + signal);
  ASSERT_EQ(at_a.size(), 2u);
  // Both ends are told of the connection at the same moment, counted from the answer and not from
  // the dial.
  EXPECT_EQ(at_a[0].at, answered + signal);
  EXPECT_EQ(at_a[1].kind, Kind::Data);
  EXPECT_EQ(at_a[1].at, replied + latency);
  ASSERT_EQ(at_c.size(), 1u);
  EXPECT_EQ(at_c[0].kind, Kind::Busy);
  EXPECT_EQ(at_c[0].at, busy_dialled + signal);
}

// The cases include quanta longer than the latency, such as 50 ms against 20 ms, where an event
// sent and received within one quantum would show any rounding to its edge.
INSTANTIATE_TEST_SUITE_P(Quanta, Crossing,
                         ::testing::Values(CrossingCase{"Q1msNoLatency", kMillisecond, 0},
                                           CrossingCase{"Q10msNoLatency", 10 * kMillisecond, 0},
                                           CrossingCase{"Q50msNoLatency", 50 * kMillisecond, 0},
                                           CrossingCase{"Q10ms20ms", 10 * kMillisecond, 20 * kMillisecond},
                                           CrossingCase{"Q50ms20ms", 50 * kMillisecond, 20 * kMillisecond}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

// The call log: every dial, answered or not, with its times and the bytes
// each end sent and was handed.
TEST_F(ExchangeTest, CallLogHoldsEveryDialWithItsTimesAndBytes) {
  world.start(b.machine, [&](pc::Machine&) {
    b.command("ATE0 S0=1\r");
    ASSERT_TRUE(b.expect("CONNECT"));
    b.type("hello");
    ASSERT_TRUE(b.expect("abc"));
  });
  world.start(a.machine, [&](pc::Machine& m) {
    a.command("ATE0 S7=5\r");
    a.type("ATDT5559999\r");
    ASSERT_TRUE(a.expect("NO CARRIER\r\n"));
    a.type("ATDT5552000\r");
    ASSERT_TRUE(a.expect("CONNECT"));
    a.type("abc");
    ASSERT_TRUE(a.expect("hello"));
    m.wait_for(kSecond);
    a.modem.set_control({.dtr = false, .rts = false});
    // Leaves time for the hang-up to be completed before the program ends and the log is read.
    m.wait_for(kSecond);
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
  const auto& log = exchange.call_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].caller, "5551000");
  EXPECT_EQ(log[0].dialled, "5559999");
  EXPECT_FALSE(log[0].reached);
  // A dial that reached nobody has no connect time, and kNever marks that.
  EXPECT_EQ(log[0].connect, pc::kNever);
  EXPECT_GE(log[0].end - log[0].start, 5 * kSecond);  // hung up when S7 ran out
  EXPECT_EQ(log[1].dialled, "5552000");
  EXPECT_TRUE(log[1].reached);
  EXPECT_LT(log[1].start, log[1].connect);
  EXPECT_LT(log[1].connect, log[1].end);
  // "abc" is 3 bytes and "hello" 5. The call ends by DTR and not by "+++", so no pluses enter the
  // counts.
  EXPECT_EQ(log[1].caller_sent, 3u);
  EXPECT_EQ(log[1].callee_received, 3u);
  EXPECT_EQ(log[1].callee_sent, 5u);
  EXPECT_EQ(log[1].caller_received, 5u);
  EXPECT_FALSE(log[1].cut);  // hung up by the caller
}
