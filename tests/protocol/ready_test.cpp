// Two stations in their ready state on one exchange: the queue goes out,
// with and without call-back, several files on one call, through line
// faults, and what a failed call leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "protocol/peers.h"
#include "protocol/two_stations.h"
#include "support/screen_cells.h"
#include "wire/checks.h"

namespace protocol_test {
namespace {

using pc::kSecond;

class ReadyTest : public ::testing::Test {
 protected:
  explicit ReadyTest(pc::CivilTime start = kNow) : w({}, start) {
    w.a.settings({.station_id = "ALPHA", .send_size = 2000});
    w.b.settings({.callback = "N", .recvdir = "IN/", .station_id = "BETA"});
    std::filesystem::create_directories(w.b.dir() / "IN");
    w.a.destination({.id = 3, .name = "BETA", .phone = w.b.number()});
  }

  // Both stations in the ready state until a key ends it `seconds` after the
  // start (true when both have returned).
  bool run_ready(double seconds) {
    const pc::Time end = w.world().now() + static_cast<pc::Time>(seconds * kSecond);
    for (Side* side : {&w.a, &w.b}) {
      pc::Machine& m = side->machine();
      m.schedule(end, [&m] { m.keyboard().push(pc::key::Esc); });
    }
    return w.run([&] { w.a.protocol.WAIT(); }, [&] { w.b.protocol.WAIT(); },
                 static_cast<pc::Time>((seconds + 120) * kSecond));
  }
  void callback_on() {
    w.b.settings({.callback = "Y", .recvdir = "IN/", .station_id = "BETA"});
    w.b.destination({.id = 7, .name = "ALPHA", .phone = w.a.number()});
  }

  TwoStations w;
};

TEST_F(ReadyTest, AFileGoesOutWithoutCallBack) {
  const std::string data = some_bytes(10000);
  w.a.write_file("out/report.txt", data);
  const auto entry = w.a.queue({.file = "out/report.txt"});
  ASSERT_TRUE(run_ready(120));
  EXPECT_EQ(w.b.read_file("IN/report.txt"), data);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
  EXPECT_EQ(w.a.stored_destination(3).ERR_CNT, 0);
  EXPECT_EQ(w.exchange.counters().calls, 1u);
  // The send requests that went out while the name request was on its way
  // come before the announcement on the same line.
  EXPECT_TRUE(w.b.seen.traced_ending(wire::announcement::checked(10000, "report.txt")));
  // The call as the observers saw it: A's placed to B's number, B's answered.
  ASSERT_FALSE(w.a.seen.calls.empty());
  EXPECT_EQ(w.a.seen.calls.back().event, "ended");
  EXPECT_EQ(w.a.seen.calls.back().number, w.b.number());
  ASSERT_FALSE(w.b.seen.calls.empty());
  EXPECT_EQ(w.b.seen.calls.back().direction, data::CallDirection::kIncoming);
  // Every byte each way: at least the data, the 10 bytes of each of the six
  // blocks (five of 2000 bytes and the end) and the 21 of the announcement
  // one way, and the name request and the seven ACKs the other (the modem's
  // own messages on the line come on top).
  const std::size_t at_least = data.size() + 6 * 10 + 21;
  EXPECT_GE(w.a.seen.calls.back().sent, at_least);
  EXPECT_GE(w.b.seen.calls.back().received, at_least);
  EXPECT_GE(w.b.seen.calls.back().sent, 6u + 7u);
  EXPECT_GE(w.a.seen.calls.back().received, 6u + 7u);
  // The file's progress each way: as it begins, then after each block.
  for (Side* side : {&w.a, &w.b}) {
    const auto direction = side == &w.a ? data::CallDirection::kOutgoing : data::CallDirection::kIncoming;
    std::vector<Recorder::Progress> expected;
    for (std::int64_t done = 0; done <= 10000; done += 2000) expected.push_back({direction, "report.txt", 10000, done});
    EXPECT_EQ(side->seen.progress, expected);
    EXPECT_EQ(side->seen.activities, std::vector{data::Activity::kReady});
  }
}

// A name outside ASCII: UTF-8 on the sender's disk, code page 437 in its
// queue entry and on the line, UTF-8 again on the receiver's disk.
TEST_F(ReadyTest, ANameOutsideAsciiTravelsInCodePage437) {
  struct Name {
    const char* cp437;
    const char* utf8;
  };
  const Name names[] = {{"caf\x82.txt", "caf\xC3\xA9.txt"},  // é
                        {"\x81" "ber.txt", "\xC3\xBC" "ber.txt"},  // ü
                        {"Stra\xE1" "e", "Stra\xC3\x9F" "e"},  // ß
                        {"\xC9\xCD\xBB.box", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.box"}};  // ╔═╗
  std::vector<std::string> data;
  for (const Name& n : names) {
    data.push_back(some_bytes(300, static_cast<unsigned>(data.size() + 1)));
    w.a.write_file(std::string("out/") + n.utf8, data.back());
    w.a.queue({.file = std::string("out/") + n.cp437});
  }
  ASSERT_TRUE(run_ready(180));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i].utf8);
    EXPECT_EQ(w.b.read_file(std::string("IN/") + names[i].utf8), data[i]);
  }
  EXPECT_TRUE(w.b.seen.traced_ending(wire::announcement::checked(300, "caf\x82.txt")));
}

TEST_F(ReadyTest, AFileGoesOutOnTheCallBack) {
  callback_on();
  const std::string data = some_bytes(5000);
  w.a.write_file("report.txt", data);
  const auto entry = w.a.queue({.file = "report.txt"});
  ASSERT_TRUE(run_ready(150));
  EXPECT_EQ(w.b.read_file("IN/report.txt"), data);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
  EXPECT_EQ(w.exchange.counters().calls, 2u);  // A to B, then B back to A
  EXPECT_TRUE(w.b.seen.traced_ending("ID=ALPHA"));
  EXPECT_TRUE(w.a.seen.traced("O:AT S0=1 H"));
  EXPECT_TRUE(w.b.seen.traced("O:AT H"));
}

// Three due files for one destination go on one call; with call-back that
// is A's call and B's call back.
TEST_F(ReadyTest, ThreeFilesForOneDestinationGoOnOneCall) {
  callback_on();
  std::vector<runtime::RecordPointer> entries;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    w.a.write_file(name, some_bytes(3000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
    entries.push_back(w.a.queue({.time = i + 1, .file = name}));
  }
  ASSERT_TRUE(run_ready(200));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(w.b.read_file("IN/" + name), some_bytes(3000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
    EXPECT_EQ(w.a.stored_entry(entries[static_cast<std::size_t>(i)]).STATUS, "S");
  }
  EXPECT_EQ(w.exchange.counters().calls, 2u);
}

// Entries for two destinations go on two calls, each at its send check.
TEST_F(ReadyTest, EntriesForTwoDestinationsGoOnTwoCalls) {
  w.a.destination({.id = 5, .name = "BETA2", .phone = w.b.number()});
  w.a.write_file("one.txt", "first");
  w.a.write_file("two.txt", "second");
  const auto one = w.a.queue({.time = 1, .dest = 3, .file = "one.txt"});
  const auto two = w.a.queue({.time = 2, .dest = 5, .file = "two.txt"});
  ASSERT_TRUE(run_ready(150));
  EXPECT_EQ(w.b.read_file("IN/one.txt"), "first");
  EXPECT_EQ(w.b.read_file("IN/two.txt"), "second");
  EXPECT_EQ(w.a.stored_entry(one).STATUS, "S");
  EXPECT_EQ(w.a.stored_entry(two).STATUS, "S");
  EXPECT_EQ(w.exchange.counters().calls, 2u);
}

// A caller unknown to a station that demands call-back gets EOT and no
// call back; it counts the failed call.
TEST_F(ReadyTest, ACallerUnknownToTheReceiverIsRefused) {
  w.b.settings({.callback = "Y", .recvdir = "IN/", .station_id = "BETA"});
  w.a.write_file("report.txt", "data");
  const auto entry = w.a.queue({.file = "report.txt"});
  ASSERT_TRUE(run_ready(100));
  EXPECT_FALSE(w.b.has_file("IN/report.txt"));
  EXPECT_TRUE(w.b.seen.traced("X:INVALID DEST ALPHA"));
  EXPECT_EQ(w.b.seen.tones_of(500, 100), 1);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "O");
  EXPECT_EQ(w.a.stored_destination(3).ERR_CNT, 1);
  EXPECT_EQ(w.a.seen.tones_of(2000, 50), 1);  // the failed call's 1000 Hz and 2000 Hz
  EXPECT_EQ(w.exchange.counters().calls, 1u);
}

// Mend: the call-back dials the destination found by name, whatever its ID;
// cut to 8 bits, ID 300 would be ID 44, another station's number.
TEST_F(ReadyTest, ACallerWhoseIdIsAbove255IsCalledBackAtItsOwnNumber) {
  w.b.settings({.callback = "Y", .recvdir = "IN/", .station_id = "BETA"});
  w.b.destination({.id = 300, .name = "ALPHA", .phone = w.a.number()});
  w.b.destination({.id = 44, .name = "OTHER", .phone = "5559999"});
  w.a.write_file("report.txt", "delivered");
  const auto entry = w.a.queue({.file = "report.txt"});
  ASSERT_TRUE(run_ready(150));
  EXPECT_EQ(w.b.read_file("IN/report.txt"), "delivered");
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
  EXPECT_FALSE(w.b.seen.traced("O:AT S0=0 DT5559999"));
}

// What the send check takes: the earliest entry first, and only while it is
// due; date 0 is due at once; a destination at its retry count is skipped.
TEST_F(ReadyTest, AFutureFirstEntryHoldsBackTheRest) {
  w.a.write_file("later.txt", "later");
  const std::int32_t tomorrow = pc::day_number(kToday) + 1;
  const auto later = w.a.queue({.date = tomorrow, .time = 1, .file = "later.txt"});
  const auto latest = w.a.queue({.date = tomorrow + 1, .time = 1, .file = "later.txt"});
  ASSERT_TRUE(run_ready(40));
  EXPECT_EQ(w.exchange.counters().calls, 0u);
  EXPECT_EQ(w.a.stored_entry(later).STATUS, "O");
  EXPECT_EQ(w.a.stored_entry(latest).STATUS, "O");
  EXPECT_TRUE(w.a.seen.traced("O:AT&F E0 V1 &C1 &D2 S0=1 H"));
}

TEST_F(ReadyTest, ADestinationWithRetry0NeverGetsItsEntries) {
  w.a.destination({.id = 9, .name = "NEVER", .phone = w.b.number(), .retry = 0});
  w.a.write_file("x.txt", "x");
  const auto entry = w.a.queue({.dest = 9, .file = "x.txt"});
  ASSERT_TRUE(run_ready(40));
  EXPECT_EQ(w.exchange.counters().calls, 0u);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "O");
  EXPECT_EQ(w.a.state.TOSEND.count(), 0);
}

TEST_F(ReadyTest, AnEmptyFileArrivesEmpty) {
  w.a.write_file("empty.txt", "");
  const auto entry = w.a.queue({.file = "empty.txt"});
  ASSERT_TRUE(run_ready(80));
  EXPECT_TRUE(w.b.has_file("IN/empty.txt"));
  EXPECT_EQ(w.b.read_file("IN/empty.txt"), "");
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
}

// A key ends the ready state. Waiting at the top of a pass (pressed while
// the entry's INITMODEM runs, so before the line is first watched), it is
// answered with one tone; pressed while the line is watched, with two, once
// the byte being waited for has timed out. Either way the key is taken, the
// window closes and the modem is left as it was: nothing more goes to it and
// the port stays armed.
struct KeyCase {
  const char* name;
  double at;  // seconds after the start
  std::vector<std::pair<int, int>> tones;  // (Hz, hundredths)
  bool watched;  // whether the line was watched before the key was taken
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ReadyKey : public ReadyTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ReadyKey, EndsTheReadyStateAfterItsTones) {
  const KeyCase& c = GetParam();
  ASSERT_TRUE(run_ready(c.at));
  EXPECT_EQ(w.a.seen.tones, c.tones);
  // The last tones heard are the key's.
  const auto& heard = w.a.machine().speaker().log();
  ASSERT_GE(heard.size(), c.tones.size());
  const std::size_t first = heard.size() - c.tones.size();
  for (std::size_t i = 0; i < c.tones.size(); ++i)
    EXPECT_EQ(std::make_pair(heard[first + i].hz, heard[first + i].hundredths), c.tones[i]) << i;
  EXPECT_TRUE(w.a.machine().keyboard().empty());
  EXPECT_EQ(w.a.seen.traced("I:"), c.watched);

  const pc::VideoMemory& screen = w.a.machine().video();
  EXPECT_FALSE(test_support::shows(screen, "File Transfer Status"));
  EXPECT_FALSE(test_support::shows(screen, "Waiting...."));

  ASSERT_FALSE(w.a.seen.modem_times.empty());
  EXPECT_LT(w.a.seen.modem_times.back(), heard[first].start);
  EXPECT_NE(w.a.state.COMM.port_entry(0).receive_armed, comm::Comm::kNotArmed);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ReadyKey,
    ::testing::Values(KeyCase{"AtTheTopOfAPass", 1, {{500, 50}}, false},
                      KeyCase{"WhileWatching", 20, {{1000, 50}, {500, 50}}, true}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// Mend: what another process writes while the station watches (an entry
// queued with `kestrel queue add`, an error count cleared, a destination
// added) is taken up at the next send check, within one watch, with "Files to
// Send:" shown again; before, the queue was scanned only at the start of the
// ready state and after a send.
struct ElsewhereCase {
  const char* name;
  std::function<void(Side&, Side&)> before;  // (A, B), before the ready state
  std::function<void(Side&, Side&)> during;  // on A's files, 30 s into it
};

void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

class ReadyElsewhere : public ReadyTest, public ::testing::WithParamInterface<ElsewhereCase> {};

// The "Files to Send:" field as the screen shows it.
std::string files_to_send(Side& side) {
  const std::string field = test_support::text_at(side.machine().video(), 10, 46, 6);
  return field.substr(std::min(field.find_first_not_of(' '), field.size()));
}

TEST_P(ReadyElsewhere, IsSentWithinOneWatch) {
  const ElsewhereCase& c = GetParam();
  const std::string data = some_bytes(10000);
  w.a.write_file("report.bin", data);
  c.before(w.a, w.b);
  const pc::Time written = w.world().now() + 30 * kSecond;
  std::string shown_before;
  pc::Machine& m = w.a.machine();
  m.schedule(written - kSecond, [&] { shown_before = files_to_send(w.a); });
  m.schedule(written, [&] { c.during(w.a, w.b); });
  ASSERT_TRUE(run_ready(120));

  EXPECT_EQ(shown_before, "0");
  EXPECT_EQ(w.b.read_file("IN/report.bin"), data);
  EXPECT_EQ(w.a.stored_entry(1).STATUS, "S");
  EXPECT_EQ(w.exchange.counters().calls, 1u);
  pc::Time dialled = 0;
  for (std::size_t i = 0; i < w.a.seen.modem.size(); ++i)
    if (w.a.seen.modem[i].starts_with("AT S0=0 DT")) dialled = w.a.seen.modem_times[i];
  // The send check comes at most 12 s on; its dial command some 4.4 s into it.
  EXPECT_GT(dialled, written);
  EXPECT_LT(dialled - written, 17 * kSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ReadyElsewhere,
    ::testing::Values(
        ElsewhereCase{"AnEntryQueued", [](Side&, Side&) {},
                      [](Side& a, Side&) { a.queue_elsewhere({.file = "report.bin"}); }},
        ElsewhereCase{"AnErrorCountCleared",
                      [](Side& a, Side& b) {
                        a.destination({.id = 4, .name = "BETA4", .phone = b.number(), .err_cnt = 5, .retry = 5});
                        a.queue({.dest = 4, .file = "report.bin"});
                      },
                      [](Side& a, Side&) { a.clear_errors_elsewhere(4); }},
        ElsewhereCase{"ADestinationAdded", [](Side& a, Side&) { a.queue({.dest = 6, .file = "report.bin"}); },
                      [](Side& a, Side& b) {
                        a.destination_elsewhere({.id = 6, .name = "BETA6", .phone = b.number()});
                      }}),
    [](const ::testing::TestParamInfo<ElsewhereCase>& p) { return std::string(p.param.name); });

// An entry queued elsewhere for later is counted at the next send check,
// and waits.
TEST_F(ReadyTest, AnEntryQueuedElsewhereForLaterIsCounted) {
  w.a.write_file("later.txt", "later");
  const pc::Time written = w.world().now() + 30 * kSecond;
  std::string shown_before, shown_after;
  pc::Machine& m = w.a.machine();
  m.schedule(written - kSecond, [&] { shown_before = files_to_send(w.a); });
  m.schedule(written, [&] { w.a.queue_elsewhere({.date = pc::day_number(kToday) + 1, .file = "later.txt"}); });
  m.schedule(written + 13 * kSecond, [&] { shown_after = files_to_send(w.a); });
  ASSERT_TRUE(run_ready(60));
  EXPECT_EQ(shown_before, "0");
  EXPECT_EQ(shown_after, "1");
  EXPECT_EQ(w.exchange.counters().calls, 0u);
  EXPECT_EQ(w.a.stored_entry(1).STATUS, "O");
}

// Line corruption: blocks are sent again until their CRC holds, and every
// file arrives whole.
TEST_F(ReadyTest, EveryFileArrivesWholeThroughLineCorruption) {
  w.exchange.set_faults({.corrupt = 0.0003, .seed = 11});
  std::vector<runtime::RecordPointer> entries;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "c" + std::to_string(i) + ".bin";
    w.a.write_file(name, some_bytes(8000, 100 + static_cast<unsigned>(i)));
    entries.push_back(w.a.queue({.time = i + 1, .file = name}));
  }
  ASSERT_TRUE(run_ready(600));
  EXPECT_GT(w.exchange.counters().corrupted, 0u);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "c" + std::to_string(i) + ".bin";
    const auto stored = w.a.stored_entry(entries[static_cast<std::size_t>(i)]);
    // Whatever was marked sent arrived byte for byte.
    if (stored.STATUS == "S") {
      EXPECT_EQ(w.b.read_file("IN/" + name), some_bytes(8000, 100 + static_cast<unsigned>(i)));
    }
    EXPECT_EQ(stored.STATUS, "S") << name;
  }
}

// A call cut in the middle of a file: the entry stays "O" and the receiver
// leaves no partial file.
TEST_F(ReadyTest, ACallCutMidFileLeavesTheEntryWaitingAndNoPartialFile) {
  w.exchange.set_faults({.cut_after = 20 * kSecond});
  // One failed call is all the destination takes, so that the key that ends
  // the run finds both stations watching (in a send or a reception, Esc
  // would end that instead): A gives the file up some 80 seconds in and the
  // call with its send requests by 105.
  w.a.destination({.id = 4, .name = "BETA-ONCE", .phone = w.b.number(), .retry = 1});
  w.a.write_file("big.bin", some_bytes(20000));
  const auto entry = w.a.queue({.dest = 4, .file = "big.bin"});
  ASSERT_TRUE(run_ready(130));
  EXPECT_GE(w.exchange.counters().cut, 1u);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "O");
  EXPECT_TRUE(std::filesystem::is_empty(w.b.dir() / "IN"));  // neither the file nor its partial one
  EXPECT_EQ(w.a.stored_destination(4).ERR_CNT, 1);
}

// Departure: after a failed call the next send check waits a random amount
// longer than its 10 seconds, up to a spread that doubles with each failed
// check in a row (30, 60, 120, then 240 seconds); each machine draws its own
// amounts. The dials of the first three failed checks in a row are not
// counted (they may have met a station doing the same); from the fourth on
// each counts, so a number nobody answers is still left out after RETRY.
TEST_F(ReadyTest, FailedCallsBackOffByARandomAmountAndCountFromTheFullSpread) {
  w.a.destination({.id = 5, .name = "NOBODY", .phone = "5559999", .retry = 3});
  w.b.destination({.id = 4, .name = "NOBODY", .phone = "5559998", .retry = 3});
  w.a.write_file("a.txt", "a");
  w.b.write_file("b.txt", "b");
  w.a.queue({.dest = 5, .file = "a.txt"});
  w.b.queue({.dest = 4, .file = "b.txt"});
  ASSERT_TRUE(run_ready(1500));
  std::vector<pc::Time> a_dials, b_dials;
  for (const sim::CallRecord& c : w.exchange.call_log())
    (c.caller == w.a.number() ? a_dials : b_dials).push_back(c.start);
  // Three uncounted failures, then three counted: the entry is left out.
  ASSERT_EQ(a_dials.size(), 6u);
  ASSERT_EQ(b_dials.size(), 6u);
  EXPECT_EQ(w.a.stored_destination(5).ERR_CNT, 3);
  EXPECT_EQ(w.b.stored_destination(4).ERR_CNT, 3);
  // From one dial to the next: the 25-second wait, INITMODEM, 10 seconds of
  // watching, DIALNUM's tone and escape (about 43.8 seconds), then the backoff.
  const pc::Time cycle = 43 * kSecond;
  const pc::Time spreads[] = {30 * kSecond, 60 * kSecond, 120 * kSecond, 240 * kSecond, 240 * kSecond};
  EXPECT_EQ(a_dials[0], b_dials[0]);  // started together, they dial together
  bool apart = false;
  for (std::size_t i = 1; i < a_dials.size(); ++i) {
    for (const auto* dials : {&a_dials, &b_dials}) {
      const pc::Time gap = (*dials)[i] - (*dials)[i - 1];
      EXPECT_GT(gap, cycle) << i;
      EXPECT_LT(gap, cycle + 2 * kSecond + spreads[i - 1]) << i;
    }
    apart = apart || a_dials[i] != b_dials[i];
  }
  EXPECT_TRUE(apart);
  EXPECT_NE(a_dials[1] - a_dials[0], b_dials[1] - b_dials[0]);
}

class ReadyAtMidnight : public ReadyTest {
 protected:
  ReadyAtMidnight() : ReadyTest({23, 59, 55, 0}) {}
};

// The watch begins some 4 seconds after the start (INITMODEM); midnight
// passes a second later and the send check runs at once, not 10 seconds
// into the watch.
TEST_F(ReadyAtMidnight, PassingMidnightWhileWatchingRunsTheSendCheckAtOnce) {
  w.a.write_file("x.txt", "x");
  w.a.queue({.file = "x.txt"});
  const pc::Time start = w.world().now();
  ASSERT_TRUE(run_ready(60));
  pc::Time dialled = 0;
  for (std::size_t i = 0; i < w.a.seen.modem.size(); ++i)
    if (w.a.seen.modem[i].starts_with("AT S0=0 DT")) dialled = w.a.seen.modem_times[i];
  ASSERT_NE(dialled, 0);
  // The dial command goes some 4.4 seconds into the send check (beep and
  // escape sequence): the check began within a second of midnight.
  EXPECT_LT(dialled - start, 11 * kSecond);
  EXPECT_EQ(w.b.read_file("IN/x.txt"), "x");
}

// A receiver whose modem hangs up right after its name request: the
// announcements go unanswered because the call has ended, which is a failed
// call (the destination's count rises by one), not a file that cannot be
// sent; the entry stays "O" and the next call delivers it.
TEST_F(ReadyTest, AnAnnouncementLostWithTheCallLeavesTheEntryToSendAgain) {
  const std::string data = some_bytes(3000);
  w.a.write_file("out/report.txt", data);
  const auto entry = w.a.queue({.file = "out/report.txt"});
  const pc::Time end = w.world().now() + 300 * kSecond;
  for (Side* side : {&w.a, &w.b}) {
    pc::Machine& m = side->machine();
    m.schedule(end, [&m] { m.keyboard().push(pc::key::Esc); });
  }
  const auto dropping_receiver = [&] {
    answer(w.b);
    if (!watch_for_send_request(w.b, 60)) return;
    w.b.state.COMM.SENDBLOCK(wire::kNameRequest, static_cast<std::int16_t>(wire::kNameRequest.size()));
    hang_up(w.b);  // while A announces
    w.b.protocol.WAIT();
  };
  ASSERT_TRUE(w.run([&] { w.a.protocol.WAIT(); }, dropping_receiver, 420 * kSecond));
  EXPECT_EQ(w.b.read_file("IN/report.txt"), data);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
  EXPECT_EQ(w.a.stored_destination(3).ERR_CNT, 1);
  EXPECT_TRUE(w.a.seen.traced("X:NO CARRIER"));
  EXPECT_EQ(w.exchange.counters().calls, 2u);
}

// A caller that holds the line: it connects and says nothing, drips bytes
// that are no send request, or sends the request and then drips a line that
// never ends (each byte within RLINE's one-second limit of the one before). The
// receiving station hangs up within its limit with the reason on the status
// line, the call is one the observer saw, and the same caller, playing fair
// afterwards, delivers its file.
struct HolderCase {
  const char* name;
  bool request;      // a send request first
  std::string_view drip;  // its bytes one by one, then its last again and again; empty: nothing
  double every;           // seconds between bytes
  double within;     // seconds from CONNECT to the hang-up, at most
  const char* reason;
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class LineHolder : public ReadyTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(LineHolder, IsHungUpAndTheLineServesTheNextCaller) {
  const HolderCase& c = GetParam();
  const std::string data = some_bytes(3000);
  w.a.write_file("out/report.txt", data);
  const auto entry = w.a.queue({.file = "out/report.txt"});
  const pc::Time end = w.world().now() + 400 * kSecond;
  for (Side* side : {&w.a, &w.b}) {
    pc::Machine& m = side->machine();
    m.schedule(end, [&m] { m.keyboard().push(pc::key::Esc); });
  }
  double held = -1;
  const auto holder = [&] {
    w.a.control.WAITER(10);  // B watches by now
    if (!call(w.a, w.b.number())) return;
    const pc::Time connected = w.a.machine().now();
    if (c.request) w.a.state.COMM.SENDBLOCK(std::string_view(&wire::NAK, 1), 1);
    std::size_t next = 0;
    for (double t = 0; w.a.carrier() && t < 300; t += 0.5) {
      if (!c.drip.empty() && std::fmod(t, c.every) == 0) {
        w.a.state.COMM.SENDBLOCK(c.drip.substr(next, 1), 1);
        next = std::min(next + 1, c.drip.size() - 1);
      }
      w.a.control.WAITER(0.5);
    }
    held = static_cast<double>(w.a.machine().now() - connected) / kSecond;
    hang_up(w.a);
    w.a.protocol.WAIT();
  };
  ASSERT_TRUE(w.run(holder, [&] { w.b.protocol.WAIT(); }, 520 * kSecond)) << held;
  EXPECT_GT(held, 0);
  EXPECT_LT(held, c.within);
  EXPECT_TRUE(w.b.seen.traced(std::string("X:") + c.reason));
  ASSERT_FALSE(w.b.seen.calls.empty());
  EXPECT_EQ(w.b.seen.calls.front().direction, data::CallDirection::kIncoming);
  EXPECT_EQ(w.b.read_file("IN/report.txt"), data);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
}

INSTANTIATE_TEST_SUITE_P(
    Callers, LineHolder,
    ::testing::Values(HolderCase{"SaysNothing", false, "", 20, 66, "NO SEND REQUEST"},
                      HolderCase{"DripsNoRequest", false, "x", 20, 66, "NO SEND REQUEST"},
                      HolderCase{"DripsALineAfterItsRequest", true, "FILE=1,x", 0.5, 80, "NO PROGRESS"}),
    [](const ::testing::TestParamInfo<HolderCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace protocol_test
