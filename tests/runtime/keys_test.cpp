#include "runtime/keys.h"

#include <gtest/gtest.h>

#include <utility>

#include "runtime_fixture.h"

namespace runtime {
namespace {

using testing::RuntimeTest;
using Returned = std::vector<std::pair<int, KeyCode>>;

// A record form in the shape of the send-queue form: start field, date, time,
// destination number (display), status menu, file name, write field,
// delete confirmation.
enum FormField { kStart = 1, kDate, kTime, kDest, kStatus, kFileName, kWrite, kConfirm };

const WindowLayout kForm{
    .rows = 10, .columns = 43, .colours = {kWhite, kBlue}, .help_id = "FORM01", .border = true,
    .texts = {{2, 18, "List Form"}},
    .fields = {
        reached(),
        entry(4, 14, Picture::date()),
        entry(5, 14, Picture::time()),
        display(6, 14, Picture::number(3)),
        menu({{7, 16, "Open"}, {7, 21, "Sent"}, {7, 26, "Error"}}),
        entry(8, 14, Picture::string(16)),
        reached(),
        key_field(9, 4),
    },
};

struct Record {
  std::int32_t date = 0;
  std::int32_t time = 0;
  std::int16_t dest = 3;
  char status = 'O';
  FixedString<80> file_name{};
};

class KeysTest : public RuntimeTest {
 protected:
  KeysTest() { rec.file_name = ""; }

  // Opens the form on `rec` and accepts `count` times (or until the write
  // field), recording what each accept returned.
  void run_form(int count, const std::function<void(Runtime&, int)>& after_each = nullptr) {
    run([&](Runtime& rt) {
      Window w(rt, kForm, {{}, rec.date, rec.time, rec.dest, rec.status, rec.file_name});
      for (int i = 0; i < count; ++i) {
        rt.keys().accept();
        returned.emplace_back(rt.keys().field(), rt.keys().key());
        if (after_each) after_each(rt, i);
      }
    });
  }

  // The form's window is centred: row 1 is screen row 8, column 1 screen column 19.
  std::string form(int r, int column, int width) const { return at(r + 7, column + 18, width); }

  Record rec;
  Returned returned;
};

TEST_F(KeysTest, TypingThroughAFormFillsTheRecord) {
  type("05/06/2026");
  keys({key::Enter});
  type("08:30");
  keys({key::Tab, key::Right, key::Enter});
  type("C:\\OUT\\A.TXT");
  keys({key::Down});
  std::string date_shown, dest_shown;
  run_form(6, [&](Runtime&, int) {
    date_shown = form(4, 14, 10);
    dest_shown = form(6, 14, 3);
  });
  EXPECT_EQ(returned, (Returned{{kStart, 0}, {kDate, key::Enter}, {kTime, key::Tab}, {kStatus, key::Enter},
                                {kFileName, key::Down}, {kWrite, key::Down}}));
  EXPECT_EQ(rec.date, pc::day_number({2026, 5, 6}));
  EXPECT_EQ(rec.time, pc::time_of_day({8, 30, 0, 0}));
  EXPECT_EQ(rec.status, 'S');
  EXPECT_TRUE(rec.file_name == "C:\\OUT\\A.TXT");
  EXPECT_TRUE(tones().empty());
  EXPECT_EQ(date_shown, "05/06/2026");
  EXPECT_EQ(dest_shown, "  3");
}

TEST_F(KeysTest, EscMovesBackAndOntoTheStartFieldCancels) {
  rec.date = pc::day_number({2026, 1, 1});
  keys({key::Enter, key::Esc, key::Up});
  run_form(3);
  // Esc in the time goes back to the date without returning; Up there moves
  // back onto the start field, which returns at once with that key.
  EXPECT_EQ(returned, (Returned{{kStart, 0}, {kDate, key::Enter}, {kStart, key::Up}}));
}

TEST_F(KeysTest, EntryFieldsRefuseWhatTheirPictureDoesNotAllowAndCheckTheForm) {
  rec.date = pc::day_number({2026, 1, 1});
  type("a");             // refused
  type("99/99/2026");    // not a date: Enter beeps and stays
  keys({key::Enter, key::End});
  for (int i = 0; i < 10; ++i) keys({key::Backspace});
  type("12/31/1900");
  keys({key::Enter});
  keys({key::Home});     // the time: emptied with Del is 0
  for (int i = 0; i < 5; ++i) keys({key::Del});
  keys({key::Enter});
  rec.time = pc::time_of_day({7, 0, 0, 0});
  run_form(3);
  EXPECT_EQ(returned, (Returned{{kStart, 0}, {kDate, key::Enter}, {kTime, key::Enter}}));
  EXPECT_EQ(rec.date, pc::day_number({1900, 12, 31}));  // the range is the program's check
  EXPECT_EQ(rec.time, 0);
  ASSERT_EQ(tones().size(), 2u);
  EXPECT_EQ(tones()[0].hz, 150);
  EXPECT_EQ(tones()[0].hundredths, 16);
  EXPECT_EQ(form(5, 14, 5), "     ");
}

TEST_F(KeysTest, EditingKeysInsertOverwriteAndScrollALongField) {
  rec.file_name = "HELLO";
  keys({key::Tab, key::Tab, key::Enter});  // to the file name
  keys({key::End, key::Backspace, key::Home, key::Del, key::Right});
  type("X");
  keys({key::Ins});
  type("Y");
  keys({key::Enter});
  run_form(6);
  EXPECT_TRUE(rec.file_name == "EXYL");
  EXPECT_EQ(returned.back(), (std::pair<int, KeyCode>{kWrite, key::Enter}));
}

TEST_F(KeysTest, ALongValueScrollsInItsColumns) {
  std::string while_typing, after;
  keys({key::Tab, key::Tab, key::Enter});
  type("ABCDEFGHIJKLMNOPQRST");
  keys({key::CtrlEnter});
  run([&](Runtime& rt) {
    Window w(rt, kForm, {{}, rec.date, rec.time, rec.dest, rec.status, rec.file_name});
    rt.keys().alert(key::CtrlEnter);
    for (int i = 0; i < 5; ++i) rt.keys().accept();
    while_typing = form(8, 14, 16);
    EXPECT_TRUE(rec.file_name == "");  // not yet
    rt.keys().update();
    rt.keys().display();
    after = form(8, 14, 16);
  });
  EXPECT_EQ(returned, Returned{});
  EXPECT_EQ(while_typing, "FGHIJKLMNOPQRST ");  // the cursor stands behind the text
  EXPECT_EQ(after, "ABCDEFGHIJKLMNOP");
  EXPECT_TRUE(rec.file_name == "ABCDEFGHIJKLMNOPQRST");
}

TEST_F(KeysTest, AValueThatFillsItsColumnsStaysWholeWhileTyped) {
  // Before Enter the typed text is what the operator sees: a full date, time
  // or string must not scroll its first character away.
  struct Case {
    Picture picture;
    std::string_view typed;
  };
  const Case cases[] = {{Picture::date(), "12/24/2026"},
                        {Picture::time(), "08:30"},
                        {Picture::time_seconds(), "08:30:15"},
                        {Picture::number(3), "255"},
                        {Picture::string(4), "ABCD"}};
  for (const Case& c : cases) {
    type(c.typed);
    keys({key::CtrlEnter});
  }
  std::int32_t date = 0, time = 0, seconds = 0;
  std::uint8_t number = 0;
  FixedString<4> text{};
  std::vector<std::string> shown;
  const WindowLayout layout{.rows = 8, .columns = 20, .row = 1, .column = 1,
                            .fields = {entry(1, 1, cases[0].picture), entry(2, 1, cases[1].picture),
                                       entry(3, 1, cases[2].picture), entry(4, 1, cases[3].picture),
                                       entry(5, 1, cases[4].picture)}};
  run([&](Runtime& rt) {
    Window w(rt, layout, {date, time, seconds, number, text});
    rt.keys().alert(key::CtrlEnter);
    for (int i = 1; i <= 5; ++i) {
      rt.keys().select(i);
      rt.keys().accept();
      shown.push_back(at(i, 1, cases[i - 1].picture.width));
    }
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(shown[i], cases[i].typed) << "field " << i + 1;
}

TEST_F(KeysTest, NumbersMustFitTheirVariable) {
  std::uint8_t count = 7;
  const WindowLayout layout{.rows = 5, .columns = 20, .fields = {entry(2, 2, Picture::number(3))}};
  type("300");
  keys({key::Enter, key::Backspace, key::Backspace, key::Backspace});
  type("25");
  keys({key::Enter});
  run([&](Runtime& rt) {
    Window w(rt, layout, {count});
    rt.keys().accept();
  });
  EXPECT_EQ(count, 25);
  EXPECT_EQ(tones().size(), 1u);
}

TEST_F(KeysTest, AlertedKeysEndAcceptAndUpdateTakesTheEditedText) {
  rec.time = pc::time_of_day({7, 0, 0, 0});
  keys({key::Enter});
  type("08:30");
  keys({key::CtrlEnter});
  std::int32_t time_before_update = -1;
  Returned pass;
  bool completing_in_pass = false, completing_after = true;
  run([&](Runtime& rt) {
    Window w(rt, kForm, {{}, rec.date, rec.time, rec.dest, rec.status, rec.file_name});
    Keys& k = rt.keys();
    k.alert();
    k.alert(key::CtrlEnter);
    k.accept();
    k.accept();
    k.accept();
    returned.emplace_back(k.field(), k.key());
    time_before_update = rec.time;
    k.update();
    k.select(k.field());
    k.select_all();
    for (int i = 0; i < 7; ++i) {
      k.accept();
      pass.emplace_back(k.field(), k.key());
      completing_in_pass = k.completing();
    }
    k.accept();  // the pass is over: editing goes on from the first field
    pass.emplace_back(k.field(), k.key());
    completing_after = k.completing();
  });
  EXPECT_EQ(returned, (Returned{{kTime, key::CtrlEnter}}));
  EXPECT_EQ(time_before_update, pc::time_of_day({7, 0, 0, 0}));
  EXPECT_EQ(rec.time, pc::time_of_day({8, 30, 0, 0}));
  EXPECT_EQ(pass, (Returned{{kStart, 0}, {kDate, 0}, {kTime, 0}, {kStatus, 0}, {kFileName, 0}, {kWrite, 0},
                            {kConfirm, 0}, {kStart, 0}}));
  EXPECT_TRUE(completing_in_pass);
  EXPECT_FALSE(completing_after);
}

TEST_F(KeysTest, SelectEndsAPassAndEditingGoesOnThere) {
  type("x");  // the confirmation's key
  run_form(3, [&](Runtime& rt, int i) {
    if (i == 0) rt.keys().select_all();
    if (i == 1) {  // the start field of the pass: a delete must wait for its confirmation
      EXPECT_TRUE(rt.keys().completing());
      rt.keys().select(kConfirm);
      EXPECT_FALSE(rt.keys().completing());
    }
  });
  EXPECT_EQ(returned, (Returned{{kStart, 0}, {kStart, 0}, {kConfirm, 'x'}}));
}

TEST_F(KeysTest, ConfirmationReturnsEveryKeyAndStays) {
  keys({key::Esc, key::Up, key::Enter});
  run_form(3, [&](Runtime& rt, int i) {
    if (i == 0) rt.keys().select(kConfirm);
  });
  run_form(0);
  EXPECT_EQ(returned, (Returned{{kStart, 0}, {kConfirm, key::Esc}, {kConfirm, key::Up}}));
}

TEST_F(KeysTest, AConfirmationWaitsWithTheCursorAtItsPlace) {
  std::pair<int, int> cursor{-1, -1};  // 0-based screen row and column while the key is awaited
  machine_.schedule(world_.now() + kKeyGap / 2,
                    [&] { cursor = {machine_.video().cursor_row(), machine_.video().cursor_column()}; });
  keys({key::Enter});
  run_form(2, [&](Runtime& rt, int i) {
    if (i == 0) rt.keys().select(kConfirm);
  });
  EXPECT_EQ(returned, (Returned{{kStart, 0}, {kConfirm, key::Enter}}));
  EXPECT_EQ(cursor, (std::pair{9 + 7 - 1, 4 + 18 - 1}));  // the form's row 9, column 4
}

TEST_F(KeysTest, MenuHighlightStartsOnTheStoredItemAndMoves) {
  rec.status = 'E';
  std::uint8_t highlight_at_start = 0, plain_at_start = 0;
  keys({key::Enter, key::Enter});      // to the status menu
  keys({key::Right, key::Enter});      // round the end to "Open"
  keys({key::Esc});  // from the file name back to the menu
  type("s");
  keys({key::Enter});
  run([&](Runtime& rt) {
    Window w(rt, kForm, {{}, rec.date, rec.time, rec.dest, rec.status, rec.file_name});
    highlight_at_start = attribute(7 + 7, 26 + 18);
    plain_at_start = attribute(7 + 7, 16 + 18);
    for (int i = 0; i < 5; ++i) {
      rt.keys().accept();
      returned.emplace_back(rt.keys().field(), rt.keys().choice());
    }
  });
  EXPECT_EQ(highlight_at_start, colours(kBlue, kWhite & 7));
  EXPECT_EQ(plain_at_start, colours(kWhite, kBlue));
  // (field, choice)
  EXPECT_EQ(returned, (Returned{{kStart, 0}, {kDate, 0}, {kTime, 0}, {kStatus, 1}, {kStatus, 2}}));
  EXPECT_EQ(rec.status, 'S');
}

TEST_F(KeysTest, AMenuAsTheFirstFieldReturnsEscWithoutAChoice) {
  char choice[32];
  std::fill(std::begin(choice), std::end(choice), ' ');
  const WindowLayout layout{
      .rows = 15, .columns = 50, .row = 6, .column = 16, .colours = {kWhite, kBlue}, .border = true,
      .fields = {menu({{6, 16, "Standby for Function"}, {8, 19, "Set Parameters"}, {10, 24, "Quit"}})}};
  keys({key::Esc, key::Up, key::Enter});
  type("s");
  keys({key::Down, key::Enter});
  type("q");
  keys({key::Enter});
  std::vector<std::pair<int, int>> got;  // key, choice
  run([&](Runtime& rt) {
    Window w(rt, layout, {choice});
    for (int i = 0; i < 4; ++i) {
      rt.keys().accept();
      got.emplace_back(rt.keys().key(), rt.keys().choice());
    }
  });
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{key::Esc, 0}, {key::Enter, 3}, {key::Enter, 2}, {key::Enter, 3}}));
  EXPECT_EQ(std::string(choice, 4), "Quit");
  EXPECT_EQ(choice[4], ' ');
}

// A browse table's row field over 5 rows of which `filled` hold entries.
class RowsTest : public RuntimeTest {
 protected:
  Returned browse(int filled, int count) {
    Returned got;
    run([&](Runtime& rt) {
      const WindowLayout layout{.rows = 10, .columns = 30, .row = 1, .column = 1, .colours = {kWhite, kRed},
                                .fields = {rows(3, 2, 5, 20, Colours{kBlack, kLightGrey})}};
      Window w(rt, layout);
      w.bind_rows(1, current_row, [&] { return filled; });
      for (int i = 0; i < count; ++i) {
        rt.keys().accept();
        got.emplace_back(current_row, rt.keys().key());
        if (i == 0) {
          bar = attribute(3 + current_row - 1, 2);
          area = attribute(3, 2);
        }
      }
    });
    return got;
  }
  int current_row = 1;
  std::uint8_t bar = 0, area = 0;
};

TEST_F(RowsTest, TheBarMovesInsideTheFilledRowsAndTheListedKeysEndIt) {
  keys({key::Down, key::Down, key::Down});  // the third Down is on the last filled row
  keys({key::Home, key::Up});
  keys({key::End, key::PgDn, key::Left, key::Tab, key::F2});  // Left, Tab, F2 do nothing
  type("b");
  keys({key::Up, key::Ins, key::Del, key::Backspace, key::Esc, key::CtrlPgDn, key::CtrlPgUp, key::PgUp, key::Enter});
  const Returned got = browse(3, 12);
  EXPECT_EQ(got, (Returned{{3, key::Down}, {1, key::Up}, {3, key::PgDn}, {3, 'b'}, {2, key::Ins}, {2, key::Del},
                           {2, key::Backspace}, {2, key::Esc}, {2, key::CtrlPgDn}, {2, key::CtrlPgUp},
                           {2, key::PgUp}, {2, key::Enter}}));
  EXPECT_EQ(area, colours(kBlack, kLightGrey));
  EXPECT_NE(bar, area);
}

TEST_F(RowsTest, BarColoursAreTheAreaExchanged) {
  current_row = 2;
  keys({key::Enter});
  browse(5, 1);
  EXPECT_EQ(bar, colours(kLightGrey, kBlack));
  EXPECT_EQ(area, colours(kBlack, kLightGrey));
}

TEST_F(RowsTest, EmptyRowsEndAtOnceAndTheBarStaysOffEmptyRows) {
  EXPECT_EQ(browse(0, 2), (Returned{{1, 0}, {1, 0}}));
  // An empty table still shows its row area in the area's colours (the form
  // for a new record opens over it at once).
  EXPECT_EQ(area, colours(kBlack, kLightGrey));
  current_row = 5;  // beyond the filled rows: the bar starts on the last filled one
  keys({key::Enter});
  EXPECT_EQ(browse(2, 1), (Returned{{2, key::Enter}}));
}

TEST_F(KeysTest, ReachedFieldsAheadOfAMenuTakeEscAndTheMenuStays) {
  const WindowLayout layout{.fields = {reached(), reached(), menu({{7, 33, "Go"}, {9, 34, "Close"}})}};
  keys({key::Esc, key::Down, key::Enter});
  Returned got;
  run([&](Runtime& rt) {
    Window w(rt, layout);
    for (int i = 0; i < 5; ++i) {
      rt.keys().accept();
      got.emplace_back(rt.keys().field(), rt.keys().key());
    }
  });
  EXPECT_EQ(got, (Returned{{1, 0}, {2, 0}, {2, key::Esc}, {3, key::Enter}, {1, key::Enter}}));
}

TEST_F(KeysTest, AlertsAreCappedAtSixteenAndClearedByAlertWithoutKeys) {
  run([&](Runtime& rt) {
    Keys& k = rt.keys();
    for (KeyCode c = key::F1; c < key::F1 + 20; ++c) k.alert(c);
    EXPECT_TRUE(k.alerted(key::F1 + 15));
    EXPECT_FALSE(k.alerted(key::F1 + 16));
    k.alert();
    EXPECT_FALSE(k.alerted(key::F1 + 1));
  });
}

TEST_F(KeysTest, TheKeyboardOutsideAccept) {
  keys({'a', key::CtrlBreak, key::Enter, 'b'});
  std::vector<KeyCode> got;
  bool stop_box_seen = false;
  run([&](Runtime& rt) {
    got.push_back(rt.keys().ask());
    machine_.wait_for(3 * kKeyGap);  // CtrlBreak, Enter and b are waiting
    stop_box_seen = false;
    EXPECT_TRUE(rt.keys().key_waiting());  // the stop box came and Enter went on
    for (int r = 1; r <= 25; ++r)
      if (row(r).find("Ctrl-Break") != std::string::npos) stop_box_seen = true;
    got.push_back(*rt.keys().peek());
    got.push_back(rt.keys().ask());
    EXPECT_FALSE(rt.keys().key_waiting());
  });
  EXPECT_EQ(got, (std::vector<KeyCode>{'a', 'b', 'b'}));
  EXPECT_FALSE(stop_box_seen);  // closed again
}

}  // namespace
}  // namespace runtime
