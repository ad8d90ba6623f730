// DSTTBL, DSTFRM and CLEARDEST: new destination numbers, the locator, a
// duplicate number written meanwhile by another writer, and the clearing of
// the error counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens_fixture.h"
#include "support/fault_vfs.h"

namespace screens_test {
namespace {

namespace k = pc::key;
using runtime::kBlack;
using runtime::kCyan;
using runtime::kLightGrey;
using runtime::kRed;

// The destination table's corner is at screen row 3, column 12: its rows on
// screen rows 6 to 21 from column 14, the locator's text at row 5, column 21.
// The form is centred, its corner at screen row 8, column 22.
constexpr int kRows = 16;
std::string name_on_row(const pc::VideoMemory& v, int r) { return clipped(text_at(v, 5 + r, 14, 20)); }
int bar_row(const pc::VideoMemory& v) {
  for (int r = 1; r <= kRows; ++r)
    if (attribute_at(v, 5 + r, 14) == colour(kLightGrey, kBlack)) return r;
  return 0;
}
std::string located(const pc::VideoMemory& v) { return clipped(text_at(v, 5, 21, 20)); }
std::string name_under_bar(const pc::VideoMemory& v) { return bar_row(v) ? name_on_row(v, bar_row(v)) : ""; }

class DestinationsTest : public ScreensTest {
 protected:
  bool run_table() {
    return run([](screens::Screens& s) { s.DSTTBL(); });
  }
  // The form's fields after the name, as they are, and the write.
  void finish_form() {
    type("5551234");
    keys({k::Enter, k::Enter, k::Enter});  // phone, baud "2400", error count
    type("3");
    key(k::Enter);  // retry count: written
  }
};

TEST_F(DestinationsTest, ANewDestinationGetsTheNumberAfterTheHighest) {
  struct Case {
    std::vector<std::int16_t> existing;
    std::int16_t expected;
  };
  for (const Case& c : {Case{{}, 1}, Case{{1, 2, 7}, 8}}) {
    std::filesystem::remove(dir_ / "DEST.DAT");
    for (std::int16_t id : c.existing) add_destination("D" + std::to_string(id), id);
    if (!c.existing.empty()) key(k::Ins);  // an empty table opens the form by itself
    const auto& form = snapshot();
    type("NEWONE");
    key(k::Enter);
    finish_form();
    key(k::Esc);
    ASSERT_TRUE(run_table());
    EXPECT_EQ(text_at(form, 9, 33, 16), "Destination Form");
    EXPECT_EQ(attribute_at(form, 9, 33), colour(kBlack, kRed));
    EXPECT_EQ(text_at(form, 12, 37, 4), std::string(c.expected < 10 ? "   " : "  ") + std::to_string(c.expected));
    const auto all = destinations();
    EXPECT_NE(std::find(all.begin(), all.end(), "NEWONE " + std::to_string(c.expected) + " 0"), all.end())
        << "after " << c.existing.size() << " destinations";
    EXPECT_EQ(all.size(), c.existing.size() + 1);
  }
}

class LocatorTest : public DestinationsTest {
 protected:
  LocatorTest() {
    std::int16_t id = 1;
    for (const char* n : {"ALPHA", "beta", "Bravo", "BROWN", "charlie"}) add_destination(n, id++);
    for (int i = 1; i <= 15; ++i) add_destination("D" + std::string(i < 10 ? "0" : "") + std::to_string(i), id++);
  }
};

TEST_F(LocatorTest, TypedLettersMoveTheBarToTheFirstNameAtOrAfterThem) {
  struct Step {
    std::vector<pc::KeyCode> keys;
    std::string typed, under_bar;
  };
  const std::vector<Step> steps = {
      {{}, "", "ALPHA"},
      {{'b'}, "b", "beta"},
      {{'r'}, "br", "Bravo"},  // letter case ignored, in name order
      {{k::Backspace}, "b", "beta"},
      {{k::Home, k::Up}, "", "ALPHA"},  // an arrow that ends the rows clears the typed text
      {{'c'}, "c", "charlie"},
  };
  std::vector<const pc::VideoMemory*> shots;
  for (const Step& s : steps) {
    for (pc::KeyCode kc : s.keys) key(kc);
    shots.push_back(&snapshot());
  }
  key(k::Esc);
  ASSERT_TRUE(run_table());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(located(*shots[i]), steps[i].typed) << "step " << i;
    EXPECT_EQ(name_under_bar(*shots[i]), steps[i].under_bar) << "step " << i;
    EXPECT_TRUE(shots[i]->cursor_visible());
    EXPECT_EQ(shots[i]->cursor_row() + 1, 5);
    EXPECT_EQ(shots[i]->cursor_column() + 1, 21 + static_cast<int>(steps[i].typed.size())) << "step " << i;
  }
  const pc::VideoMemory& start = *shots.front();
  EXPECT_EQ(text_at(start, 4, 30, 22), "Call Back Destinations");
  EXPECT_EQ(text_at(start, 5, 14, 7), "Locate:");
  EXPECT_EQ(attribute_at(start, 5, 14), colour(kBlack, kCyan));
  EXPECT_EQ(text_at(start, 22, 14, 10), "Ins to Add");
  EXPECT_EQ(text_at(start, 23, 57, 11), "Esc to Exit");
  EXPECT_EQ(attribute_at(start, 7, 14), colour(kBlack, kLightGrey));
  EXPECT_EQ(text_at(start, 6, 35, 4), "   1");
  EXPECT_EQ(name_on_row(start, kRows), "D11");
}

TEST_F(LocatorTest, TypingPastTheLastNamePutsTheBarOnTheLastDestination) {
  burst("zz");  // one burst: one search
  const auto& past = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(located(past), "zz");
  EXPECT_EQ(bar_row(past), kRows);
  EXPECT_EQ(name_under_bar(past), "D15");
  EXPECT_EQ(name_on_row(past, 1), "charlie");  // the last page, full
}

// Another writer takes the new destination's number while the form is open:
// the write is refused and the name is edited again.
TEST_F(DestinationsTest, ADuplicateNumberShowsTheErrorAndGoesBackToTheName) {
  step([&](pc::Machine&) {
    data::DestRecord record{};
    runtime::ErrorState errors;
    runtime::KeyedFile other(data::kDestFile, record, errors, dir_);
    other.open();
    other.clear();
    record.DESTINATION = "OTHER";
    record.ID = 1;
    record.BAUD = "1200";
    other.add();
  });
  type("MINE");
  key(k::Enter);
  finish_form();
  const auto& refused = snapshot();
  keys({k::CtrlEsc, k::Esc});
  ASSERT_TRUE(run_table());
  EXPECT_EQ(clipped(text_at(refused, 10, 26, 30)), "    CREATES DUPLICATE KEY");
  EXPECT_EQ(refused.cursor_row() + 1, 11);
  EXPECT_EQ(destinations(), std::vector<std::string>{"OTHER 1 0"});
}

TEST_F(DestinationsTest, ClearErrorFlagSetsEveryErrorCountToZero) {
  add_destination("ONE", 1, 3, 3);
  add_destination("GONE", 2, 1, 3);
  add_destination("TWO", 3, 5, 2);
  add_destination("THREE", 4, 0, 1);
  seed([](data::ProgramState& s) {
    s.DES.ID = 2;
    s.DEST.get(data::DES_ALTERNATE);
    s.DEST.remove();
  });
  ASSERT_TRUE(run([](screens::Screens& s) { s.CLEARDEST(); }));
  EXPECT_EQ(destinations(), (std::vector<std::string>{"ONE 1 0", "THREE 4 0", "TWO 3 0"}));
  EXPECT_EQ(beeps(), 0u);
}

// A write the disk refuses is told in the stop box with "DEST " and the
// error; Enter goes on with the next record.
TEST_F(DestinationsTest, ClearErrorFlagTellsAFailedWriteInTheStopBox) {
  test_support::FaultVfs vfs;
  add_destination("ONE", 1, 3, 3);
  add_destination("TWO", 2, 5, 3);
  seed([&vfs](data::ProgramState&) { vfs.fail(test_support::FaultVfs::Op::kWrite, SQLITE_FULL); });
  const auto& stop = snapshot();
  for (int i = 0; i < 4; ++i) key(k::Enter);  // each box in turn
  step([&vfs](pc::Machine&) { vfs.heal(); });
  ASSERT_TRUE(run([](screens::Screens& s) { s.CLEARDEST(); }));
  EXPECT_TRUE(shows(stop, "DEST DISK FULL")) << stop.row_text(11);
  EXPECT_TRUE(shows(stop, "Press Esc to quit program, Enter to continue"));
  EXPECT_EQ(destinations(), (std::vector<std::string>{"ONE 1 3", "TWO 2 5"}));
  end_run();  // the files closed before their file layer goes
}

}  // namespace
}  // namespace screens_test
