// STDTBL and STDFRM: the one settings record, its number, the send-size
// bounds, and the refusal of a second record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens_fixture.h"

namespace screens_test {
namespace {

namespace k = pc::key;
using runtime::kBlack;
using runtime::kLightGrey;
using runtime::kRed;
using runtime::kYellow;

// The settings table is centred, its corner at screen row 9, column 26: its
// one row on screen row 14 from column 28. The form's corner is at screen row
// 6, column 23.
constexpr int kTableRow = 14;
constexpr int kSendSizeRow = 17;

class SettingsTest : public ScreensTest {
 protected:
  bool run_table() {
    return run([](screens::Screens& s) { s.STDTBL(); });
  }
  // Through the form's fields from the port to the station identity.
  void fill_form() {
    keys({k::Enter, k::Enter, k::Enter, k::Enter});  // "1", "2400", "DT", "Yes"
    type("ATZ");
    key(k::Enter);
    type("in");
    key(k::Enter);
    type("HOME");
    key(k::Enter);
  }
  std::string settings() {
    data::ProgramState& s = state();
    s.SETTINGS.set_to_start(data::SET_KEY);
    if (s.SETTINGS.at_end()) return "";
    s.SETTINGS.next();
    return std::to_string(s.SET.R_NUM) + " " + std::string(s.SET.PORT.view()) + " " + std::string(s.SET.BAUD.view()) +
           " " + std::string(s.SET.DIALPREFIX.view()) + " " + std::string(s.SET.CALLBACK.view()) + " " +
           std::string(s.SET.INITSTRING.clip()) + " " + std::string(s.SET.RECVDIR.clip()) + " " +
           std::string(s.SET.STATION_ID.clip()) + " " + std::to_string(std::int64_t{s.SET.SEND_SIZE}) + " @" +
           std::to_string(s.SETTINGS.pointer());
  }
};

TEST_F(SettingsTest, TheFirstRecordIsNumberOneAndSendSizesOutside1To2000Beep) {
  const auto& form = snapshot();
  fill_form();
  type("0");
  key(k::Enter);
  const auto& refused = snapshot();
  type("2001");
  key(k::Enter);
  type("1");
  key(k::Enter);  // written
  const auto& table = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(settings(), "1 1 2400 DT Y ATZ in HOME 1 @1");
  EXPECT_EQ(beeps(), 2u);
  EXPECT_EQ(refused.cursor_row() + 1, kSendSizeRow);
  EXPECT_EQ(text_at(form, 7, 33, 17), "Standard Settings");
  EXPECT_EQ(attribute_at(form, 7, 33), colour(kLightGrey, kRed));
  EXPECT_EQ(text_at(form, 9, 37, 2), " 1");
  EXPECT_EQ(text_at(table, 10, 32, 17), "Standard Settings");
  EXPECT_EQ(text_at(table, 13, 28, 25), "Num Port BAUD Prefix Mode");
  EXPECT_EQ(text_at(table, kTableRow, 28, 24), "  1  1   2400   DT    Y ");
  EXPECT_EQ(attribute_at(table, kTableRow, 28), colour(kBlack, kLightGrey));
  EXPECT_EQ(text_at(table, 15, 33, 15), "Enter to Change");
  EXPECT_EQ(attribute_at(table, 15, 33), colour(kYellow, kBlack));
}

TEST_F(SettingsTest, SendSizesFrom1To2000AreTaken) {
  add_settings(1);
  struct Case {
    std::string typed;
    std::int64_t stored;
    std::size_t beeps;
  };
  for (const Case& c : {Case{"2000", 2000, 0}, Case{"2001", 2000, 1}, Case{"1", 1, 0}, Case{"0", 1, 1}}) {
    key(k::Enter);  // change the record
    fill_form();
    type(c.typed);
    key(k::Enter);
    if (c.beeps != 0) key(k::CtrlEsc);  // refused: the form is left without writing
    key(k::Esc);
    ASSERT_TRUE(run_table()) << c.typed;
    EXPECT_EQ(settings(), "1 1 2400 DT Y ATZ in HOME " + std::to_string(c.stored) + " @1");
    EXPECT_EQ(beeps(), c.beeps) << c.typed;
  }
}

TEST_F(SettingsTest, InsWhileARecordExistsOnlySoundsTheTone) {
  add_settings(1);
  key(k::Ins);
  const auto& during = snapshot();
  const auto& after = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(text_at(during, 7, 33, 17), "Standard Settings");
  EXPECT_FALSE(shows(after, "R NUM"));
  EXPECT_EQ(state().SETTINGS.count(), 1);
}

// The record deleted, the table is empty and the form opens for a new one:
// it is number 1 again, at record number 1, the one the station uses.
TEST_F(SettingsTest, ARecordAddedAfterTheDeleteIsNumberOneAgain) {
  add_settings(1);
  keys({k::Del, k::Enter});
  fill_form();
  type("512");
  key(k::Enter);
  key(k::Esc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(settings(), "1 1 2400 DT Y ATZ in HOME 512 @1");
}

// Ctrl-Enter passes every field in turn and writes; at the delete
// confirmation it confirms.
TEST_F(SettingsTest, CtrlEnterWritesTheFormAndConfirmsADelete) {
  add_settings(1);
  key(k::Enter);
  keys({k::Down, k::Down});  // the port menu on "3"
  key(k::CtrlEnter);
  const auto& changed = snapshot();
  keys({k::Del, k::CtrlEnter});
  const auto& deleted = snapshot();  // the empty table opened the form for a new record
  key(k::CtrlEsc);
  ASSERT_TRUE(run_table());
  EXPECT_EQ(text_at(changed, kTableRow, 28, 24), "  1  3   2400   DT    Y ");
  EXPECT_TRUE(shows(deleted, "R NUM"));
  EXPECT_EQ(settings(), "");
  EXPECT_EQ(beeps(), 0u);
}

}  // namespace
}  // namespace screens_test
