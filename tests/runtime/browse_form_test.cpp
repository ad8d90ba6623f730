// A small program on the run-time services in the shape of the station's
// maintenance screens: a function menu with two hidden fields ahead of its
// menu field, a browse table with a row field, and a record form with a
// start field, checks, a status menu, a write field and a delete
// confirmation, over a keyed file in name order; the table's page is a memory
// table.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/keyed_file.h"
#include "runtime_fixture.h"

namespace runtime {
namespace {

using testing::RuntimeTest;

struct Item {  // the record, as it lies on file
  FixedString<10> NAME;
  Int16 QTY;
  char STATUS;
};
static_assert(sizeof(Item) == 13);

constexpr FieldDefinition kItemFields[] = {
    {"ITM:NAME", 0, FieldType::kChar, 10}, {"ITM:QTY", 10, FieldType::kInt16, 2}, {"ITM:STATUS", 12, FieldType::kChar, 1}};
constexpr std::string_view kItemKeyParts[] = {"ITM:NAME"};
constexpr KeyDefinition kItemKeys[] = {{"ITM:KEY", kItemKeyParts, false, false}};
constexpr FileDefinition kItemFile{"ITEMS.DAT", sizeof(Item), kItemFields, kItemKeys};
constexpr KeyNumber ITM_KEY{0};

struct Entry {  // one row of the table's page
  FixedString<10> name;
  std::int16_t qty;
  char status;
  RecordPointer pointer;
};

constexpr int kPage = 4;

const WindowLayout kMenuLayout{
    .colours = {kBlack, kCyan}, .help_id = "MENU01", .border = true, .separators = {3},
    .texts = {{2, 35, "Function Menu"}},
    .fields = {reached(), reached(), menu({{7, 33, "Table"}, {9, 34, "Quit"}})},
};
enum { kMenuField = 3 };

const WindowLayout kTableLayout{
    .rows = 10, .columns = 30, .colours = {kWhite, kRed}, .help_id = "TABLE01", .border = true,
    .texts = {{2, 10, "Items"}},
    .fields = {rows(3, 2, kPage, 26, Colours{kBlack, kLightGrey})},
};

enum FormField { kMessage = 1, kStart, kName, kQty, kStatus, kWrite, kConfirm };
const WindowLayout kFormLayout{
    .rows = 9, .columns = 36, .colours = {kWhite, kBlue}, .help_id = "FORM01", .border = true,
    .fields = {
        display(2, 4, Picture::string(30)),
        reached(),
        entry(4, 10, Picture::string(10)),
        entry(5, 10, Picture::number(4)),
        menu({{6, 10, "Open"}, {6, 15, "Sent"}, {6, 20, "Error"}}),
        reached(),
        key_field(7, 4),
    },
};

class MiniStation {
 public:
  explicit MiniStation(Runtime& rt)
      : rt_(rt), ITEMS(kItemFile, ITM, rt.error(), rt.directory()), page_(rt.error()) {
    message_ = "";
    ITEMS.create();
  }

  KeyedFile& file() { return ITEMS; }
  Item& record() { return ITM; }
  std::vector<std::string> table_snapshots;
  std::vector<std::string> form_messages;

  void MENU() {
    char choice[32];
    std::fill(std::begin(choice), std::end(choice), ' ');
    Window w(rt_, kMenuLayout, {{}, {}, choice});
    rt_.screen().cursor(false);
    Keys& keys = rt_.keys();
    for (;;) {
      keys.alert();
      keys.alert(key::CtrlEsc);
      keys.alert(key::CtrlEnter);
      keys.accept();
      if (keys.key() == key::CtrlEsc) return;
      if (keys.key() == key::CtrlEnter) {
        keys.update();
        keys.select(1);
        keys.select_all();
        continue;
      }
      if (keys.field() != kMenuField) continue;
      if (keys.choice() == 1) TABLE();
      if (keys.choice() == 2) return;
    }
  }

 private:
  void TABLE() {
    const int action_on_entry = action_;
    Window w(rt_, kTableLayout);
    w.bind_rows(1, row_, [this] { return page_.count(); });
    rt_.screen().cursor(false);
    row_ = 1;
    bool records_exist = true;
    first_page();
    Keys& keys = rt_.keys();
    for (;;) {
      action_ = action_on_entry;
      keys.alert();
      keys.alert(key::CtrlEsc);
      keys.alert(key::CtrlEnter);
      keys.accept();
      const KeyCode k = keys.key();
      if (k == key::CtrlEsc) return;
      if (k == key::Esc || !records_exist) {
        page_.free();
        return;
      }
      if (page_.count() == 0) {  // the rows reached while the table is empty
        ITEMS.clear();
        action_ = 1;
        FORM();
        first_page();
        if (page_.count() == 0) {
          records_exist = false;
          keys.select(1);
        }
        continue;
      }
      switch (k) {
        case key::Ins:
          ITEMS.clear();
          action_ = 1;
          FORM();
          if (action_ == 0) first_page();
          break;
        case key::Enter:
        case key::CtrlEnter:
          if (!read_selected()) break;
          action_ = 2;
          FORM();
          if (action_ == 0) first_page();
          break;
        case key::Del:
          if (!read_selected()) break;
          action_ = 3;
          FORM();
          if (action_ == 0) {
            const int keep = row_;
            Entry first{};
            page_.get(1, first);
            ITM.NAME = first.name.clip();
            ITEMS.set_by_key(ITM_KEY);
            page_.free();
            while (page_.count() < kPage && fill_forward()) {
            }
            show_page();
            row_ = std::min(keep, std::max(page_.count(), 1));
          }
          break;
        case key::Down:  // on the last row
          step(page_.count(), /*forward=*/true);
          if (fill_forward()) {
            rt_.screen().scroll(3, 2, kPage, 26, 1);
            show_row(page_.count());
          }
          break;
        case key::Up:  // on the first row
          step(1, /*forward=*/false);
          if (fill_backward()) {
            rt_.screen().scroll(3, 2, kPage, 26, -1);
            show_row(1);
          }
          break;
        default: break;
      }
      snapshot();
    }
  }

  void FORM() {
    Window w(rt_, kFormLayout, {message_, {}, ITM.NAME, ITM.QTY, ITM.STATUS});
    rt_.screen().cursor(false);
    Keys& keys = rt_.keys();
    keys.display();
    for (;;) {
      if (!keys.completing()) {
        message_ = centre(message_.clip(), 30);
        keys.display(kMessage);
        std::string_view shown = message_.clip();
        shown.remove_prefix(std::min(shown.find_first_not_of(' '), shown.size()));
        form_messages.emplace_back(shown);
      }
      keys.alert();
      keys.alert(key::CtrlEnter);
      keys.alert(key::CtrlEsc);
      keys.accept();
      if (keys.key() == key::CtrlEsc) return;
      message_ = action_ == 1 ? "Record will be Added" : action_ == 2 ? "Record will be Changed" : "Press Enter to Delete";
      if (keys.key() == key::CtrlEnter) {
        keys.update();
        keys.select(keys.field());
        keys.select_all();
        continue;
      }
      switch (keys.field()) {
        case kStart:
          if (keys.key() == key::Esc) return;
          if (action_ == 3) keys.select(kConfirm);
          break;
        case kQty:
          if (ITM.QTY < 1 || ITM.QTY > 2000) {
            rt_.beep();
            keys.select(kQty);
          }
          break;
        case kWrite:
          if (action_ == 1) ITEMS.add();
          if (action_ == 2) ITEMS.put();
          if (action_ == 3) ITEMS.remove();
          if (rt_.error().code() == error::kDuplicateKey) {
            message_ = rt_.error().text();
            keys.select(kName);
            break;
          }
          action_ = 0;
          return;
        case kConfirm:
          if (keys.key() == key::Enter || keys.key() == key::CtrlEnter) {
            keys.select(kWrite);
          } else if (keys.key() == key::Esc || keys.key() == key::Up) {
            keys.select(kStart);
          } else {
            rt_.beep();
            keys.select(kConfirm);
          }
          break;
        default: break;
      }
    }
  }

  // --- paging, as the browse tables do it -----------------------------------
  bool read_selected() {
    Entry e{};
    page_.get(row_, e);
    ITEMS.get(e.pointer);
    return rt_.error().ok();
  }

  Entry entry_of_record() {
    return Entry{ITM.NAME, static_cast<std::int16_t>(ITM.QTY), ITM.STATUS, ITEMS.pointer()};
  }

  bool fill_forward() {
    if (ITEMS.at_end()) return false;
    ITEMS.next();
    page_.add(entry_of_record());
    if (page_.count() > kPage) page_.remove(1);
    return true;
  }

  bool fill_backward() {
    if (ITEMS.at_start()) return false;
    ITEMS.previous();
    page_.add(entry_of_record(), 1);
    if (page_.count() > kPage) page_.remove(kPage + 1);
    return true;
  }

  // Sets the file at the record of page entry n, read, so that filling goes
  // on beyond it.
  void step(int n, bool forward) {
    Entry e{};
    page_.get(n, e);
    ITM.NAME = e.name.clip();
    ITEMS.set_by_key(ITM_KEY, e.pointer);
    if (forward) {
      ITEMS.next();
    } else {
      ITEMS.previous();
    }
  }

  void first_page() {
    row_ = 1;
    page_.free();
    ITEMS.clear(ClearTo::kLowest);
    ITEMS.set_to_start(ITM_KEY);
    while (page_.count() < kPage && fill_forward()) {
    }
    show_page();
  }

  void show_page() {
    rt_.screen().blank(3, 2, kPage, 26);
    for (int r = 1; r <= page_.count(); ++r) show_row(r);
    snapshot();
  }

  void show_row(int r) {
    Entry e{};
    page_.get(r, e);
    Screen& s = rt_.screen();
    s.set_colour(kBlack, kLightGrey);
    s.show(2 + r, 3, e.name, Picture::string(10));
    s.show(2 + r, 15, e.qty, Picture::number(4));
    s.show(2 + r, 21, std::string(1, e.status));
    s.set_colour();
  }

  void snapshot() {
    std::string rows;
    for (int r = 1; r <= kPage; ++r) {
      Entry e{};
      if (r <= page_.count()) page_.get(r, e);
      rows += r <= page_.count() ? std::string(e.name.clip()) : std::string("-");
      rows += r == row_ ? "*" : "";
      rows += " ";
    }
    table_snapshots.push_back(rows);
  }

  Runtime& rt_;
  Item ITM{};
  KeyedFile ITEMS;
  MemoryTable<Entry> page_;
  int action_ = 0;
  int row_ = 1;
  FixedString<30> message_{};
};

class BrowseFormTest : public RuntimeTest {
 protected:
  // Runs the menu on a file holding `names` (qty 1, status "O") and returns
  // the file's items as "NAME:qty:S".
  std::vector<std::string> run_station(const std::vector<std::string>& names) {
    std::vector<std::string> items;
    run([&](Runtime& rt) {
      MiniStation station(rt);
      Item& rec = station.record();
      for (const auto& name : names) {
        station.file().clear();
        rec.NAME = name;
        rec.QTY = 1;
        rec.STATUS = 'O';
        station.file().add();
        ASSERT_TRUE(rt.error().ok()) << rt.error().text();
      }
      station.MENU();
      station.file().set_to_start(ITM_KEY);
      while (!station.file().at_end()) {
        station.file().next();
        items.push_back(std::string(rec.NAME.clip()) + ":" + std::to_string(std::int16_t{rec.QTY}) + ":" + rec.STATUS);
      }
      snapshots = station.table_snapshots;
      messages = station.form_messages;
    });
    return items;
  }
  std::vector<std::string> snapshots, messages;
};

TEST_F(BrowseFormTest, AnEmptyTableOpensTheFormAndTheNewRecordShows) {
  keys({key::Esc});        // in the menu: back onto a hidden field, the menu stays
  keys({key::CtrlEnter});  // completion pass: the highlighted item "Table"
  type("APPLE");
  keys({key::Enter});
  type("5");
  keys({key::Enter, key::Enter});  // status "Open", then the write field
  keys({key::Esc});                // leaves the table
  type("q");
  keys({key::Enter});              // "Quit"
  EXPECT_EQ(run_station({}), (std::vector<std::string>{"APPLE:5:O"}));
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back(), "APPLE* - - - ");
  EXPECT_EQ(messages.front(), "");
  EXPECT_TRUE(tones().empty());
}

TEST_F(BrowseFormTest, CancellingTheFormOnAnEmptyTableClosesTheTable) {
  keys({key::Enter});  // "Table"
  keys({key::Esc});    // in the name: back to the start field, the form is cancelled
  keys({key::CtrlEsc});
  EXPECT_EQ(run_station({}), std::vector<std::string>{});
}

TEST_F(BrowseFormTest, ScrollChangeWithAFailedCheckInTheCompletionPassAndDelete) {
  keys({key::Enter});                               // "Table"
  keys({key::Down, key::Down, key::Down, key::Down});  // the last Down scrolls
  keys({key::Enter});                               // change E
  keys({key::Tab});                                 // the name as it is
  type("0");
  keys({key::CtrlEnter});                           // the pass stops at the quantity
  type("7");
  keys({key::Enter});
  type("s");
  keys({key::Enter});                               // status "Sent", written
  keys({key::Del, key::Esc});                       // delete A? Esc at the confirmation cancels
  keys({key::Del, 'x', key::Enter});                // x beeps; Enter deletes A
  keys({key::Esc, key::CtrlEsc});
  EXPECT_EQ(run_station({"A", "B", "C", "D", "E", "F"}),
            (std::vector<std::string>{"B:1:O", "C:1:O", "D:1:O", "E:7:S", "F:1:O"}));
  ASSERT_GE(snapshots.size(), 6u);
  EXPECT_EQ(snapshots[0], "A* B C D ");
  EXPECT_EQ(snapshots[1], "B C D E* ");  // scrolled by one, the bar on the new bottom row
  EXPECT_EQ(snapshots.back(), "B* C D E ");
  EXPECT_EQ(tones().size(), 2u);  // the quantity 0, the wrong key at the confirmation
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Press Enter to Delete"), messages.end());
}

TEST_F(BrowseFormTest, UpOnTheFirstRowScrollsBack) {
  keys({key::Enter, key::Down, key::Down, key::Down, key::Down, key::Down});  // two past the page
  keys({key::Home, key::Up, key::Up, key::Up, key::Esc, key::CtrlEsc});
  run_station({"A", "B", "C", "D", "E", "F"});
  EXPECT_EQ(snapshots, (std::vector<std::string>{"A* B C D ", "B C D E* ", "C D E F* ", "B* C D E ", "A* B C D ",
                                                 "A* B C D "}));
}

TEST_F(BrowseFormTest, ADuplicateNameGoesBackToTheNameWithTheErrorText) {
  keys({key::Enter, key::Ins});
  type("B");
  keys({key::Enter});
  type("3");
  keys({key::Enter, key::Enter});  // written: duplicate, back to the name
  type("BB");
  keys({key::CtrlEnter});          // the pass runs through and writes
  keys({key::CtrlEsc, key::CtrlEsc});
  EXPECT_EQ(run_station({"A", "B"}), (std::vector<std::string>{"A:1:O", "B:1:O", "BB:3:O"}));
  EXPECT_NE(std::find(messages.begin(), messages.end(), "CREATES DUPLICATE KEY"), messages.end());
}

}  // namespace
}  // namespace runtime
