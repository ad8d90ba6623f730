// LSTTBL and LSTFRM as the operator sees them: the empty queue, paging, the
// bar after an add and a delete, the file part, the form's checks, the
// destination picker and the refusal of destination numbers a queue entry
// cannot hold.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "screens_fixture.h"
#include "support/fault_vfs.h"

namespace screens_test {
namespace {

namespace k = pc::key;
using runtime::kBlack;
using runtime::kBlue;
using runtime::kLightGrey;
using runtime::kRed;

// The send-queue table is centred: its corner at screen row 3, column 11, the
// rows of its page on screen rows 6 to 20 from column 13. The form's corner
// is at screen row 8, column 19.
constexpr int kFirstRow = 6;
constexpr int kRows = 15;
std::string date_on_row(const pc::VideoMemory& v, int r) { return text_at(v, kFirstRow - 1 + r, 13, 10); }
std::string time_on_row(const pc::VideoMemory& v, int r) { return text_at(v, kFirstRow - 1 + r, 24, 5); }
std::string status_on_row(const pc::VideoMemory& v, int r) { return text_at(v, kFirstRow - 1 + r, 30, 1); }
std::string file_on_row(const pc::VideoMemory& v, int r) { return clipped(text_at(v, kFirstRow - 1 + r, 32, 16)); }
std::string dest_on_row(const pc::VideoMemory& v, int r) { return clipped(text_at(v, kFirstRow - 1 + r, 49, 20)); }
// The row (1-15) the bar is on, 0 when none shows.
int bar_row(const pc::VideoMemory& v) {
  for (int r = 1; r <= kRows; ++r)
    if (attribute_at(v, kFirstRow - 1 + r, 13) == colour(kLightGrey, kBlack)) return r;
  return 0;
}
std::string form_message(const pc::VideoMemory& v) { return text_at(v, 10, 26, 30); }
constexpr int kDateRow = 11, kTimeRow = 12, kFormColumn = 32;

const std::int32_t kDay = pc::day_number({2026, 5, 5});
const std::int32_t kTen = pc::time_of_day({10, 0, 0, 0});
std::string date_text(std::int32_t day) { return runtime::format(day, runtime::Picture::date()); }
std::string name(int i) { return "F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT"; }

class SendQueueTest : public ScreensTest {
 protected:
  // Entries F01.TXT to Fnn.TXT on consecutive days, for destination 3.
  void add_entries(int n) {
    for (int i = 1; i <= n; ++i) add_entry(kDay + i, kTen, 3, 'O', name(i));
  }
  bool run_table() {
    return run([](screens::Screens& s) { s.LSTTBL(); });
  }
};

TEST_F(SendQueueTest, AnEmptyQueueOpensTheFormAtOnceAndCancellingItClosesTheTable) {
  for (const pc::KeyCode cancel : {k::Esc, k::CtrlEsc}) {
    const auto& form = snapshot();
    key(cancel);
    ASSERT_TRUE(run_table()) << "cancelled with " << cancel;
    EXPECT_TRUE(shows(form, "Files to Send"));
    EXPECT_EQ(text_at(form, 9, 36, 9), "List Form");
    EXPECT_EQ(clipped(form_message(form)), "     Record will be Added");
    EXPECT_EQ(attribute_at(form, 9, 36), colour(kLightGrey, kBlue));
    EXPECT_EQ(form.cursor_row() + 1, kDateRow);
    EXPECT_TRUE(queue().empty());
  }
}

TEST_F(SendQueueTest, AnEntryAddedOnTheEmptyQueueIsInTheFileAtOnceAndUnderTheBar) {
  add_destination("BRANCH", 3);
  write_file("out/a.txt");
  type("05/05/2026");
  key(k::Enter);
  type("10:30");
  key(k::Enter);            // on to the destination: the picker opens on BRANCH
  const auto& picker = snapshot();
  key(k::Enter);            // BRANCH picked
  key(k::Enter);            // status "Open"
  type("out/a.txt");
  key(k::Enter);            // the file is there: written
  std::int64_t seen_by_another = -1;
  step([&](pc::Machine&) {
    data::ListRecord record{};
    runtime::ErrorState errors;
    runtime::KeyedFile other(data::kListFile, record, errors, dir_);
    other.open();
    seen_by_another = other.count();
  });
  const auto& table = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_TRUE(shows(picker, "Call Back Destinations"));
  EXPECT_EQ(queue(), std::vector<std::string>{"05/05/2026 10:30 3 O out/a.txt"});
  EXPECT_EQ(seen_by_another, 1);
  EXPECT_EQ(date_on_row(table, 1), "05/05/2026");
  EXPECT_EQ(time_on_row(table, 1), "10:30");
  EXPECT_EQ(status_on_row(table, 1), "O");
  EXPECT_EQ(file_on_row(table, 1), "a.txt");
  EXPECT_EQ(dest_on_row(table, 1), "BRANCH");
  EXPECT_EQ(bar_row(table), 1);
  EXPECT_EQ(attribute_at(table, 7, 13), colour(kBlack, kLightGrey));  // the empty rows in the area's colours
  EXPECT_EQ(beeps(), 0u);
}

TEST_F(SendQueueTest, PagingThroughSixteenEntries) {
  add_entries(16);
  struct Step {
    std::vector<pc::KeyCode> keys;
    std::string first, last;  // the files on rows 1 and 15
    int bar;
  };
  const std::vector<Step> steps = {
      {{}, name(1), name(15), 1},
      {{k::PgDn}, name(2), name(16), 1},  // the last page, not a page of one
      {{k::PgDn}, name(2), name(16), 1},  // nothing after it
      {{k::PgUp}, name(1), name(15), 1},
      {{k::CtrlPgDn}, name(2), name(16), 15},
      {{k::CtrlPgUp}, name(1), name(15), 1},
      {{k::End, k::Down}, name(2), name(16), 15},  // Down on the last row scrolls one in
      {{k::Home, k::Up}, name(1), name(15), 1},
  };
  std::vector<const pc::VideoMemory*> shots;
  for (const Step& s : steps) {
    for (pc::KeyCode kc : s.keys) key(kc);
    shots.push_back(&snapshot());
  }
  key(k::Esc);
  ASSERT_TRUE(run_table());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(file_on_row(*shots[i], 1), steps[i].first) << "step " << i;
    EXPECT_EQ(file_on_row(*shots[i], kRows), steps[i].last) << "step " << i;
    EXPECT_EQ(bar_row(*shots[i]), steps[i].bar) << "step " << i;
  }
  EXPECT_EQ(date_on_row(*shots[1], 1), date_text(kDay + 2));
}

TEST_F(SendQueueTest, ANewEntryOnAnotherPageComesUnderTheBar) {
  add_entries(20);
  add_destination("BRANCH", 3);
  write_file("late.txt");
  key(k::Ins);
  type(date_text(kDay + 30));
  key(k::Enter);
  type("08:00");
  keys({k::Enter, k::Enter, k::Enter});  // picker, BRANCH, "Open"
  type("late.txt");
  key(k::Enter);
  const auto& table = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(queue().size(), 21u);
  EXPECT_EQ(bar_row(table), kRows);
  EXPECT_EQ(file_on_row(table, kRows), "late.txt");
  EXPECT_EQ(file_on_row(table, 1), name(7));  // the last page, full
}

TEST_F(SendQueueTest, TheTableShowsTheFilePartAfterTheLastSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\OUTBOX\\REPORT.TXT", "REPORT.TXT"},
      {"/var/spool/kestrel/data.bin", "data.bin"},
      {"C:\\MIXED/dir\\last.txt", "last.txt"},
      {"out\\sub/final.dat", "final.dat"},
      {"PLAIN.TXT", "PLAIN.TXT"},
      {"dir/averyveryverylongname.txt", "averyveryverylon"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    add_entry(kDay + static_cast<int>(i), kTen, 9, 'S', cases[i].first);
  const auto& table = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(file_on_row(table, static_cast<int>(i) + 1), cases[i].second) << cases[i].first;
    EXPECT_EQ(dest_on_row(table, static_cast<int>(i) + 1), "") << "destination 9 has no record";
    EXPECT_EQ(status_on_row(table, static_cast<int>(i) + 1), "S");
  }
}

TEST_F(SendQueueTest, DatesBefore1901AndTimesFrom2400AreRefusedInTheirFields) {
  add_destination("BRANCH", 3);
  type("12/31/1900");
  key(k::Enter);
  const auto& date_refused = snapshot();
  type("01/01/1901");
  key(k::Enter);
  type("24:00");
  key(k::Enter);
  const auto& time_refused = snapshot();
  keys({k::Backspace, k::Backspace, k::Backspace, k::Backspace, k::Backspace});
  type("23:59");
  key(k::Enter);  // the picker opens
  key(k::Esc);    // nothing picked: back to the time
  const auto& after_picker = snapshot();
  key(k::CtrlEsc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(beeps(), 2u);
  EXPECT_EQ(date_refused.cursor_row() + 1, kDateRow);
  EXPECT_EQ(text_at(date_refused, kDateRow, kFormColumn, 10), "12/31/1900");
  EXPECT_EQ(time_refused.cursor_row() + 1, kTimeRow);
  EXPECT_EQ(after_picker.cursor_row() + 1, kTimeRow);
  EXPECT_TRUE(after_picker.cursor_visible());
  EXPECT_TRUE(queue().empty());
}

TEST_F(SendQueueTest, DeletingKeepsTheBarsRowAndRefillsFromTheFirstRow) {
  add_entries(20);
  keys({k::Down, k::Down, k::Del});
  const auto& confirm = snapshot();
  key('x');  // not a confirmation: a beep
  key(k::Enter);
  const auto& after_delete = snapshot();
  keys({k::Del, k::Esc});  // cancelled at the confirmation
  keys({k::PgDn, k::Home, k::Del, k::Enter});  // the page F06..F20: F06, on the first row, goes
  const auto& last_page = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(clipped(form_message(confirm)), "    Press Enter to Delete");
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(bar_row(after_delete), 3);
  EXPECT_EQ(file_on_row(after_delete, 1), name(1));
  EXPECT_EQ(file_on_row(after_delete, 3), name(4));
  EXPECT_EQ(file_on_row(after_delete, kRows), name(16));
  EXPECT_EQ(bar_row(last_page), 1);
  EXPECT_EQ(file_on_row(last_page, 1), name(7));
  EXPECT_EQ(file_on_row(last_page, 14), name(20));
  EXPECT_EQ(file_on_row(last_page, 15), "");
  const auto q = queue();
  ASSERT_EQ(q.size(), 18u);
  for (const std::string& entry : q) {
    EXPECT_EQ(entry.find(name(3)), std::string::npos);
    EXPECT_EQ(entry.find(name(6)), std::string::npos);
  }
}

TEST_F(SendQueueTest, TheTableAndTheFormAreWhereTheirLayoutsPutThem) {
  add_entries(2);
  write_file(name(1));
  const auto& table = snapshot();
  key(k::Enter);
  const auto& form = snapshot();
  keys({k::CtrlEsc, k::Esc});
  ASSERT_TRUE(run_table());
  const int body = colour(kLightGrey, kRed);
  const std::vector<std::tuple<int, int, std::string, int>> table_texts = {
      {3, 11, "\xC9", body},          {4, 35, "Files to Send", body}, {5, 15, "Date", body},
      {5, 24, "Time", body},          {5, 30, "S", body},             {5, 32, "File", body},
      {5, 49, "Dest", body},          {21, 13, "Ins to Add", body},  {21, 56, "Del to Delete", body},
      {22, 13, "Enter to Change", body}, {22, 58, "Esc to Exit", body}, {23, 70, "\xBC", body},
      {6, 13, date_text(kDay + 1), colour(kLightGrey, kBlack)},
      {7, 13, date_text(kDay + 2), colour(kBlack, kLightGrey)},
  };
  for (const auto& [row, column, text, attribute] : table_texts) {
    EXPECT_EQ(text_at(table, row, column, text.size()), text) << row << "," << column;
    EXPECT_EQ(attribute_at(table, row, column), attribute) << text;
  }
  const int form_body = colour(kLightGrey, kBlue);
  const std::vector<std::tuple<int, int, std::string, int>> form_texts = {
      {8, 19, "\xC9", form_body},       {9, 36, "List Form", form_body},  {11, 22, "DATE", form_body},
      {11, 31, ":", form_body},         {11, 32, date_text(kDay + 1), form_body},
      {12, 22, "TIME", form_body},      {12, 32, "10:00", form_body},     {13, 22, "DEST", form_body},
      {13, 32, "  3", form_body},       {14, 22, "STATUS   :", form_body},
      {14, 34, "Open", colour(kBlue, kLightGrey)},  // the stored status, highlighted
      {14, 39, "Sent", form_body},      {14, 44, "Error", form_body},     {15, 22, "FILE NAME:", form_body},
      {15, 32, name(1), form_body},     {17, 61, "\xBC", form_body},
  };
  for (const auto& [row, column, text, attribute] : form_texts) {
    EXPECT_EQ(text_at(form, row, column, text.size()), text) << row << "," << column;
    EXPECT_EQ(attribute_at(form, row, column), attribute) << text;
  }
  EXPECT_FALSE(table.cursor_visible());
  EXPECT_EQ(clipped(form_message(form)), "    Record will be Changed");
}

// A write the file refuses for another reason than a duplicate key is told in
// the stop box; going on from it, the form counts as done.
TEST_F(SendQueueTest, AWriteRefusedByAFullDiskIsToldInTheStopBox) {
  test_support::FaultVfs vfs;  // under every data file the run opens
  add_entries(2);
  add_destination("BRANCH", 3);
  write_file("a.txt");
  key(k::Ins);
  type(date_text(kDay + 1));
  key(k::Enter);
  type("09:00");
  keys({k::Enter, k::Enter, k::Enter});  // picker, BRANCH, "Open"
  type("a.txt");
  step([&](pc::Machine&) { vfs.fail(test_support::FaultVfs::Op::kWrite, SQLITE_FULL); });
  key(k::Enter);
  const auto& stop = snapshot();
  key(k::Enter);  // go on
  step([&](pc::Machine&) { vfs.heal(); });
  const auto& table = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_TRUE(shows(stop, "Error: DISK FULL Adding to LIST"));
  EXPECT_TRUE(shows(stop, "Press Esc to quit program, Enter to continue"));
  EXPECT_FALSE(shows(table, "List Form"));
  EXPECT_EQ(file_on_row(table, 1), name(1));
  EXPECT_EQ(queue().size(), 2u);
  end_run();  // the files closed before their file layer goes
}

// Another writer removes the entry under the bar: Enter opens no form, the
// page is filled again without it.
TEST_F(SendQueueTest, AnEntryGoneMeanwhileIsNotEditedAndThePageIsFilledAgain) {
  add_entries(3);
  step([&](pc::Machine&) {
    data::ListRecord record{};
    runtime::ErrorState errors;
    runtime::KeyedFile other(data::kListFile, record, errors, dir_);
    other.open();
    other.set_to_start(data::LIS_KEY);
    other.next();
    other.next();  // F02
    other.remove();
  });
  keys({k::Down, k::Enter});
  const auto& refilled = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_FALSE(shows(refilled, "List Form"));
  EXPECT_EQ(file_on_row(refilled, 1), name(1));
  EXPECT_EQ(file_on_row(refilled, 2), name(3));
  EXPECT_EQ(file_on_row(refilled, 3), "");
  EXPECT_EQ(bar_row(refilled), 2);
}

class PickerTest : public SendQueueTest {
 protected:
  PickerTest() {
    add_destination("ALPHA", 1);
    add_destination("BETA", 2);
    add_destination("FARAWAY", 300);
    add_destination("GAMMA", 5);
    write_file("a.txt");
    add_entry(kDay, kTen, 2, 'O', "a.txt");
    keys({k::Enter, k::Enter, k::Enter});  // change the entry; date and time as they are: the picker
    picker = &snapshot();
  }
  const pc::VideoMemory* picker = nullptr;
};

TEST_F(PickerTest, EnterPicksTheDestinationUnderTheBar) {
  keys({k::Down, k::Down, k::Enter});  // from BETA past FARAWAY to GAMMA
  const auto& picked = snapshot();
  keys({k::Enter, k::Enter});  // status, file name: written
  key(k::Esc);
  ASSERT_TRUE(run_table());
  // The picker opened with the bar on the entry's destination.
  EXPECT_EQ(clipped(text_at(*picker, 5 + 2, 14, 20)), "BETA");
  EXPECT_EQ(attribute_at(*picker, 5 + 2, 14), colour(kLightGrey, kBlack));
  EXPECT_EQ(text_at(picked, 13, 32, 3), "  5");
  EXPECT_EQ(clipped(text_at(picked, 13, 36, 20)), "GAMMA");
  EXPECT_EQ(queue(), std::vector<std::string>{date_text(kDay) + " 10:00 5 O a.txt"});
}

TEST_F(PickerTest, EscPicksNothingAndTheTimeIsEditedAgain) {
  key(k::Esc);
  const auto& back = snapshot();
  keys({k::CtrlEsc, k::Esc});
  ASSERT_TRUE(run_table());
  EXPECT_EQ(back.cursor_row() + 1, kTimeRow);
  EXPECT_EQ(clipped(text_at(back, 13, 36, 20)), "BETA");
  EXPECT_EQ(queue(), std::vector<std::string>{date_text(kDay) + " 10:00 2 O a.txt"});
  EXPECT_EQ(beeps(), 0u);
}

// A queue entry holds a destination number of 0 to 255: a destination with a
// higher DES.ID is refused, so the entry is never queued for another station.
TEST_F(PickerTest, ADestinationNumberAbove255IsRefused) {
  keys({k::Down, k::Enter});  // FARAWAY, number 300
  pause();                    // while the tone sounds
  const auto& refused = snapshot();
  keys({k::CtrlEsc, k::Esc});
  ASSERT_TRUE(run_table());
  EXPECT_EQ(beeps(), 1u);
  const std::string message = clipped(form_message(refused));
  EXPECT_NE(message.find("Destination ID must be 0-255"), std::string::npos) << message;
  EXPECT_EQ(refused.cursor_row() + 1, kTimeRow);
  EXPECT_EQ(text_at(refused, 13, 32, 3), "  2");
  EXPECT_EQ(queue(), std::vector<std::string>{date_text(kDay) + " 10:00 2 O a.txt"});
}

// A destination removed by another writer while the picker shows it is not
// picked (the buffer would not hold it): the picker fills its page again.
TEST_F(PickerTest, ADestinationGoneMeanwhileIsNotPicked) {
  step([&](pc::Machine&) {
    data::DestRecord record{};
    runtime::ErrorState errors;
    runtime::KeyedFile other(data::kDestFile, record, errors, dir_);
    other.open();
    record.ID = 5;
    other.get(data::DES_ALTERNATE);  // GAMMA
    other.remove();
  });
  keys({k::Down, k::Down, k::Enter});
  const auto& refilled = snapshot();
  keys({k::Esc, k::CtrlEsc, k::Esc});
  ASSERT_TRUE(run_table());
  EXPECT_TRUE(shows(refilled, "Call Back Destinations"));
  EXPECT_EQ(clipped(text_at(refilled, 5 + 3, 14, 20)), "FARAWAY");
  EXPECT_EQ(clipped(text_at(refilled, 5 + 4, 14, 20)), "");
  EXPECT_EQ(queue(), std::vector<std::string>{date_text(kDay) + " 10:00 2 O a.txt"});
}

TEST_F(PickerTest, AFileThatCannotBeOpenedIsEditedAgain) {
  keys({k::Enter, k::Enter});  // BETA again; status
  key(k::End);
  type("x");  // a.txtx is not there
  key(k::Enter);
  const auto& refused = snapshot();
  keys({k::End, k::Backspace, k::Enter});
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(refused.cursor_row() + 1, 15);
  EXPECT_EQ(queue(), std::vector<std::string>{date_text(kDay) + " 10:00 2 O a.txt"});
}

}  // namespace
}  // namespace screens_test
