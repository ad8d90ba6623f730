// RBLOCK, RLINE and SREC on a station's second port, with the bytes a
// scripted device delivers at given times.
#include "wire/line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "data/observer.h"
#include "pc/video_memory.h"
#include "support/station_rig.h"
#include "wire/wire_format.h"

namespace {

using pc::kMillisecond;
using pc::kSecond;
using test_support::ScriptedSerial;
using test_support::StationRig;

// Spacing of the delivered bytes: ten bits a character at 9600, so about 1.04 ms.
// RlineEndsOnThePauseAfterTheLimit also works out the arrival of its last byte from it.
constexpr pc::Time kByte = ScriptedSerial::byte_time(9600);

// A test first schedules its bytes with arrive(), then gives run() the reads to make, and looks at
// the storage afterwards.
class LineTest : public ::testing::Test {
 protected:
  // COM2 at 9600 8N1 with the 2-second time-out, as INITMODEM leaves a port.
  void open_port() {
    data::ProgramState& s = r.state;
    // Ports count from 0 here, so 1 is COM2, the port that arrive() feeds.
    s.COM_PORT = 1;
    s.COMM.SETCOMTIME(1, 1);
    s.COMM.SETCOM(9600, 0, 1, 8, 2, 1);
    s.COMM.ARMCOM(1, s.COM_BUFFER);
    s.COMM.USECOM(1);
  }
  // `bytes` arrive on COM2 from `after` the start of the next run.
  void arrive(pc::Time after, std::string_view bytes) {
    // The time counts from the moment of this call, so arrive() belongs before run(). The view
    // carries its length, so a 00h byte is delivered like the others.
    r.com2.deliver(r.world().now() + after, kByte, bytes);
  }
  bool run(const std::function<void()>& program) {
    // The port is opened inside the station's program, ahead of the test's own reads, so it is
    // armed by the time bytes sent 100 ms in arrive.
    return r.run([&] {
      open_port();
      program();
    });
  }

  StationRig r;
};

// Takes the whole storage, padding included, and does not stop at a 00h. Expected strings
// therefore have to spell out every trailing blank.
std::string text(std::span<const char> s) { return std::string(s.data(), s.size()); }

// --- RLINE ------------------------------------------------------------------------

TEST_F(LineTest, RlineEndsAtCrAndTheNextOneSkipsTheLf) {
  // The first read ends at the CR and leaves the LF behind. The second must drop that LF, or its
  // line would not begin with "ID=".
  arrive(100 * kMillisecond, "FILE=\r\nID=\r");
  std::array<char, 20> first{}, second{};
  ASSERT_TRUE(run([&] {
    r.line.RLINE(first, 4);
    r.line.RLINE(second, 4);
  }));
  EXPECT_EQ(text(first), "FILE=" + std::string(15, ' '));
  EXPECT_EQ(text(second), "ID=" + std::string(17, ' '));
}

TEST_F(LineTest, RlineDropsFeAndLfInsideTheLine) {
  // The literal is split after FEh because a hex escape takes in every hex digit that follows, and
  // C is one.
  arrive(100 * kMillisecond, "AB\xFE" "C\nD\r");
  std::array<char, 8> line{};
  ASSERT_TRUE(run([&] { r.line.RLINE(line, 4); }));
  EXPECT_EQ(text(line), "ABCD    ");
}

// A line that ends with a pause instead of CR comes back once the limit has
// run out, counted from the last character stored; each empty read waits the
// port time-out, so the limit is overshot by up to 2 seconds.
TEST_F(LineTest, RlineEndsOnThePauseAfterTheLimit) {
  arrive(100 * kMillisecond, "FILE=7000,REPORT.TXT");
  std::array<char, 40> line{};
  pc::Time last_byte = 0, returned = 0;
  ASSERT_TRUE(run([&] {
    r.line.RLINE(line, 5);
    returned = r.machine.now();
  }));
  // Twenty characters arrive, the first at 100 ms, so the last comes 19 character times later.
  // With empty reads of about 2 seconds each, the third, at about 6 seconds, is the first to end
  // beyond the limit of 5. The upper bound is 5 plus 2 seconds, with 100 ms to spare.
  last_byte = r.start() + 100 * kMillisecond + 19 * kByte;
  EXPECT_EQ(text(line), "FILE=7000,REPORT.TXT" + std::string(20, ' '));
  EXPECT_GT(returned - last_byte, 5 * kSecond);
  EXPECT_LE(returned - last_byte, 7100 * kMillisecond);
}

TEST_F(LineTest, RlineWithNothingComingGivesBlanks) {
  std::array<char, 10> line;
  // Filled with something other than blanks, so that the blanks found afterwards must have been
  // written by RLINE itself.
  line.fill('x');
  ASSERT_TRUE(run([&] { r.line.RLINE(line, 0); }));
  EXPECT_EQ(text(line), std::string(10, ' '));
}

TEST_F(LineTest, RlineCutsAfter255AndLeavesTheRestForTheNextRead) {
  std::string long_line;
  // The repeating alphabet shows a byte lost at the cut: character 255 (from 0) is 'V', since 255
  // % 26 is 21, and the second read must start with it. That read gets the remaining 45 characters
  // and pads its 300 with 255 blanks.
  for (int i = 0; i < 300; ++i) long_line += static_cast<char>('A' + i % 26);
  arrive(100 * kMillisecond, long_line + "\r");
  std::array<char, 300> first{}, second{};
  ASSERT_TRUE(run([&] {
    r.line.RLINE(first, 4);
    r.line.RLINE(second, 4);
  }));
  EXPECT_EQ(text(first), long_line.substr(0, 255) + std::string(45, ' '));
  EXPECT_EQ(text(second), long_line.substr(255) + std::string(255, ' '));
}

TEST_F(LineTest, RlineCutsTheLineToTheCallersStorage) {
  arrive(100 * kMillisecond, "ID=STATION-A\r");
  std::array<char, 6> line{};
  ASSERT_TRUE(run([&] { r.line.RLINE(line, 4); }));
  EXPECT_EQ(text(line), "ID=STA");
}

// --- RBLOCK -----------------------------------------------------------------------

TEST_F(LineTest, RblockWithFewerBytesThanAskedGivesThemThenBlanks) {
  arrive(100 * kMillisecond, "\x01\x02\x03");
  std::array<char, 10> buffer;
  buffer.fill('x');
  ASSERT_TRUE(run([&] {
    // The last byte is in by about 102 ms. RBLOCK then finds 3 of the 7 it asks for, and blanks
    // the other 7 places of the storage: 4 up to the maximum and 3 beyond it.
    r.machine.wait_for(200 * kMillisecond);  // all three are in the ring
    r.line.RBLOCK(buffer, 7);
  }));
  EXPECT_EQ(text(buffer), std::string("\x01\x02\x03") + std::string(7, ' '));
}

TEST_F(LineTest, RblockWithNothingIsBlankNotTheOldByte) {
  arrive(100 * kMillisecond, "A");
  std::array<char, 1> first{}, second{};
  pc::Time waited = 0;
  ASSERT_TRUE(run([&] {
    r.line.RBLOCK(first, 1);
    // The clock is read after the first RBLOCK, so that only the empty read is measured and not
    // the 100 ms before 'A' arrives.
    const pc::Time before = r.machine.now();
    r.line.RBLOCK(second, 1);
    waited = r.machine.now() - before;
  }));
  EXPECT_EQ(first[0], 'A');
  EXPECT_EQ(second[0], ' ');
  EXPECT_GE(waited, 1900 * kMillisecond);  // one port time-out, counted in clock ticks
  EXPECT_LE(waited, 2200 * kMillisecond);
}

TEST_F(LineTest, RblockPassesFeAndEveryOtherByteUnchanged) {
  // All 256 values, among them the FEh, LF and CR that RLINE drops or ends on; a block is binary
  // and must keep them.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  arrive(100 * kMillisecond, all);
  std::array<char, 256> buffer{};
  ASSERT_TRUE(run([&] { r.line.RBLOCK(buffer, 256); }));
  EXPECT_EQ(text(buffer), all);
}

TEST_F(LineTest, RblockOfZeroReadsNothing) {
  arrive(100 * kMillisecond, "AB");
  std::array<char, 4> nothing, after{};
  nothing.fill('x');
  ASSERT_TRUE(run([&] {
    r.machine.wait_for(200 * kMillisecond);
    // A maximum of 0 still blanks the caller's storage, but takes nothing from the line: the next
    // read gets both waiting bytes.
    r.line.RBLOCK(nothing, 0);
    r.line.RBLOCK(after, 4);
  }));
  EXPECT_EQ(text(nothing), "    ");
  EXPECT_EQ(text(after), "AB  ");
}

// The mend: a maximum beyond the caller's storage (a garbage length in a
// block header) never writes past it; the bytes are still taken off the line.
TEST_F(LineTest, RblockNeverCopiesMoreThanTheStorageHolds) {
  arrive(100 * kMillisecond, std::string(40, 'D'));
  std::array<char, 32> storage;
  storage.fill('#');
  std::array<char, 4> after{};
  ASSERT_TRUE(run([&] {
    // The caller's storage is the middle 16 bytes, with 8 '#' on each side to show a write outside
    // it. Of the 40 bytes that arrive, 16 are copied and 24 dropped; the blank read that follows
    // shows that they were not left on the line.
    r.line.RBLOCK(std::span<char>(storage).subspan(8, 16), 3075);
    r.line.RBLOCK(after, 4);
  }));
  EXPECT_EQ(text(storage), std::string(8, '#') + std::string(16, 'D') + std::string(8, '#'));
  EXPECT_EQ(text(after), "    ");
}

// The largest legal block's data and trailer fit the receiver's storage whole.
TEST_F(LineTest, RblockTakesTheLargestBlockWhole) {
  std::string data_and_trailer;
  // Steps of 7 run through all 256 byte values before repeating, as 7 and 256 share no factor, so
  // a lost or shifted byte changes the comparison.
  for (std::size_t i = 0; i < wire::block::kMaxData; ++i) data_and_trailer += static_cast<char>(i * 7);
  data_and_trailer += "\x12\x34\r";
  arrive(100 * kMillisecond, data_and_trailer);
  std::array<char, wire::block::kDataAndTrailerSize> storage{};
  ASSERT_TRUE(run([&] { r.line.RBLOCK(storage, static_cast<std::int16_t>(storage.size())); }));
  // 3072 bytes of data and 3 of trailer. The test above passes the same 3075 as a plain number.
  static_assert(wire::block::kDataAndTrailerSize == 3075);
  EXPECT_EQ(text(storage), data_and_trailer);
}

// At most 5000 bytes a call, whatever the maximum; the rest waits.
TEST_F(LineTest, RblockStopsAtItsWorkBuffer) {
  arrive(100 * kMillisecond, std::string(5000, 'a') + "bcd");
  std::vector<char> storage(6000, '#');
  std::array<char, 8> rest{};
  ASSERT_TRUE(run([&] {
    // 5003 bytes arrive and 6000 are asked for. The call gives 5000 and blanks the last 1000
    // places; "bcd" is left for the next one.
    r.line.RBLOCK(storage, 6000);
    r.line.RBLOCK(rest, 8);
  }));
  EXPECT_EQ(std::string(storage.begin(), storage.begin() + 5000), std::string(5000, 'a'));
  EXPECT_EQ(std::string(storage.begin() + 5000, storage.end()), std::string(1000, ' '));
  EXPECT_EQ(text(rest), "bcd     ");
}

// --- SREC -------------------------------------------------------------------------

class Trace final : public data::Observer {
 public:
  // The braces make a string of the two characters; with parentheses the code would be taken as a
  // repeat count. The result has the form of SrecCase::shown, so the two compare directly.
  void trace(char code, std::string_view message) override { items.push_back(std::string{code, ':'} + std::string(message)); }
  std::vector<std::string> items;
};

// The columns below count from 1 and fit 40 less half the shown item's length, rounded up: "X:NO
// ACK" has 8 characters and starts at 36, "O:+++" has 5 and starts at 37. An item of 80 would come
// to 0 and starts at 1.
struct SrecCase {
  const char* name;
  std::string message;
  char code;
  int column;  // where code, ":" and the message start
  std::string shown;
};

// GoogleTest finds this by overload and prints the case's name for the parameter, instead of its
// raw bytes.
void PrintTo(const SrecCase& c, std::ostream* os) { *os << c.name; }

class Srec : public ::testing::TestWithParam<SrecCase> {};

TEST_P(Srec, BlanksTheRowAndCentresTheItem) {
  const SrecCase& c = GetParam();
  StationRig r;
  Trace trace;
  r.state.set_observer(trace);
  pc::VideoMemory screen;
  ASSERT_TRUE(r.run([&] {
    // The row starts full of stars, so each blank found later is SREC's work.
    r.rt.screen().show(23, 1, std::string(80, '*'));
    r.line.SREC(c.message, c.code);
    screen = r.machine.video();
  }));
  // row_text counts rows from 0, so 22 is screen row 23.
  const std::string row = screen.row_text(22);
  // SREC blanks columns 2 to 79 and leaves the stars at 1 and 80, unless the item is long enough
  // to cover them, as the two of 80 characters do.
  std::string expected = "*" + std::string(78, ' ') + "*";
  expected.replace(static_cast<std::size_t>(c.column - 1), c.shown.size(), c.shown);
  EXPECT_EQ(row, expected);
  // The observer gets one item for each call, with the message trimmed and cut just as on the
  // screen.
  EXPECT_EQ(trace.items, std::vector<std::string>{c.shown});
}

// The row has room for the code, ":" and 78 characters of message, so CutTo78 loses its "cut" and
// fills all 80 columns.
INSTANTIATE_TEST_SUITE_P(
    Items, Srec,
    ::testing::Values(SrecCase{"NoAck", "NO ACK", 'X', 36, "X:NO ACK"},
                      SrecCase{"TrailingBlanksDropped", "+++      ", 'O', 37, "O:+++"},
                      SrecCase{"Longest", std::string(78, 'm'), 'I', 1, "I:" + std::string(78, 'm')},
                      SrecCase{"CutTo78", std::string(78, 'n') + "cut", 'I', 1, "I:" + std::string(78, 'n')},
                      SrecCase{"ReceivedAck", std::string(1, wire::ACK), 'I', 38, "I:\x06"},
                      SrecCase{"Empty", "", 'I', 39, "I:"}),
    [](const ::testing::TestParamInfo<SrecCase>& p) { return std::string(p.param.name); });

// Row 23 of the screen, whatever window is open, in that window's colours.
TEST(SrecOverAWindow, ShowsOnScreenRowTwentyThree) {
  StationRig r;
  pc::VideoMemory screen;
  const runtime::WindowLayout small{.rows = 5, .columns = 26, .row = 10, .column = 28,
                                    .colours = {runtime::kYellow, runtime::kBlue}, .border = true};
  ASSERT_TRUE(r.run([&] {
    // The window is still open when SREC runs and when the screen is copied.
    runtime::Window window(r.rt, small);
    r.line.SREC("AT S0=0 DT5552000", 'O');
    screen = r.machine.video();
  }));
  // The item has 19 characters and starts at column 30, which is index 29 here.
  EXPECT_EQ(screen.row_text(22).substr(29, 19), "O:AT S0=0 DT5552000");
  EXPECT_EQ(screen.at(22, 29).attribute, pc::Attribute::make(runtime::kYellow, runtime::kBlue, false));
  // Index 1 is column 2, a blanked cell outside the item: the blanks take the window's colours
  // too.
  EXPECT_EQ(screen.at(22, 1).attribute, pc::Attribute::make(runtime::kYellow, runtime::kBlue, false));
}

}  // namespace
