// The records and keys of the three data files, through the keyed-file
// service with the station's own file definitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/records.h"
#include "support/test_directory.h"

namespace data_test {
namespace {

using data::DES_ALTERNATE;
using data::DES_PRIMARY;
using data::LIS_KEY;
using data::SET_KEY;

// Each test in a fresh directory of its own.
class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() : dir_(test_support::fresh_test_directory("data")) {}
  // The files a test opens are local to its body and so are gone before the directory is removed.
  ~RecordsTest() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  // Shared by all files of a test. It tells how the latest operation went: after a refused put, a
  // get that succeeds makes it ok again.
  runtime::ErrorState errors;
};

// Packed decimal holds one digit in each half byte and the sign in the last, here 0xC for plus.
// Five digits and the sign fill three bytes: 3072 is 0 3 0 7 2 C, stored as 03 07 2C.
TEST_F(RecordsTest, SendSizeIsFiveDigitsPackedInThreeBytes) {
  struct Case {
    std::int64_t value;
    std::array<unsigned char, 3> bytes;
  };
  const Case cases[] = {
      {0, {0x00, 0x00, 0x0C}},
      {128, {0x00, 0x12, 0x8C}},
      {1024, {0x01, 0x02, 0x4C}},
      {3072, {0x03, 0x07, 0x2C}},
      {99999, {0x99, 0x99, 0x9C}},
  };
  for (const Case& c : cases) {
    data::SettingsRecord SET{};
    SET.SEND_SIZE = c.value;
    unsigned char raw[sizeof SET];
    // The raw bytes are looked at because the order on disk matters; reading the value back would
    // not show a wrong layout that is wrong both ways.
    std::memcpy(raw, &SET, sizeof SET);
    EXPECT_EQ(raw[157], c.bytes[0]) << c.value;
    EXPECT_EQ(raw[158], c.bytes[1]) << c.value;
    EXPECT_EQ(raw[159], c.bytes[2]) << c.value;
    EXPECT_EQ(static_cast<std::int64_t>(SET.SEND_SIZE), c.value);
  }

  // And through the file, by its key.
  data::SettingsRecord SET{};
  runtime::KeyedFile SETTINGS(data::kSettingsFile, SET, errors, dir_);
  SETTINGS.create();
  SETTINGS.clear();
  SET.R_NUM = 1;
  SET.SEND_SIZE = 3072;
  SETTINGS.add();
  ASSERT_TRUE(errors.ok()) << errors.text();
  // Clearing the record first means the 3072 checked below can only have come from the file, found
  // by R_NUM alone.
  SETTINGS.clear();
  SET.R_NUM = 1;
  SETTINGS.get(SET_KEY);
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(static_cast<std::int64_t>(SET.SEND_SIZE), 3072);
}

TEST_F(RecordsTest, KeysWithoutDuplicatesRefuseASecondValue) {
  data::DestRecord DES{};
  runtime::KeyedFile DEST(data::kDestFile, DES, errors, dir_);
  DEST.create();
  DEST.clear();
  DES.DESTINATION = "ALPHA";
  DES.ID = 3;
  DEST.add();
  DES.DESTINATION = "BETA";
  DES.ID = 4;
  DEST.add();
  ASSERT_TRUE(errors.ok()) << errors.text();

  // The name is new and only the number repeats ALPHA's, so it is the alternate key that refuses
  // the record.
  DES.DESTINATION = "GAMMA";
  DES.ID = 3;
  DEST.add();
  EXPECT_EQ(errors.code(), runtime::error::kDuplicateKey);
  EXPECT_EQ(errors.text(), "CREATES DUPLICATE KEY");
  EXPECT_EQ(DEST.count(), 2);

  // Changing BETA's number to ALPHA's is refused as well.
  DES.ID = 4;
  // Reads BETA by its number, so that the put below has a current record to change.
  DEST.get(DES_ALTERNATE);
  ASSERT_TRUE(errors.ok()) << errors.text();
  DES.ID = 3;
  DEST.put();
  EXPECT_EQ(errors.code(), runtime::error::kDuplicateKey);
  // Finding BETA under 4 again shows that the refused put changed neither the record nor its key.
  DES.ID = 4;
  DEST.get(DES_ALTERNATE);
  EXPECT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(DES.DESTINATION, "BETA");

  data::SettingsRecord SET{};
  runtime::KeyedFile SETTINGS(data::kSettingsFile, SET, errors, dir_);
  SETTINGS.create();
  SETTINGS.clear();
  SET.R_NUM = 1;
  SETTINGS.add();
  ASSERT_TRUE(errors.ok()) << errors.text();
  // R_NUM is still 1 from the first add, as the record was not cleared; a different STATION_ID
  // does not make the key a new one.
  SET.STATION_ID = "OTHER";
  SETTINGS.add();
  EXPECT_EQ(errors.code(), runtime::error::kDuplicateKey);
  EXPECT_EQ(SETTINGS.count(), 1);
}

TEST_F(RecordsTest, QueueIsInDateTimeDestinationOrderAndKeepsEqualEntries) {
  data::ListRecord LIS{};
  runtime::KeyedFile LIST(data::kListFile, LIS, errors, dir_);
  LIST.create();
  struct Entry {
    std::int32_t date, time;
    std::uint8_t dest;
    const char* file;
  };
  // Added in this order; the last two have equal keys.
  const Entry added[] = {
      {46000, 500, 2, "C"}, {46000, 500, 1, "B"}, {45999, 900, 9, "A"}, {46000, 100, 7, "D"},
      {46001, 1, 1, "E1"},  {46001, 1, 1, "E2"},
  };
  for (const Entry& e : added) {
    LIST.clear();
    LIS.DATE = e.date;
    LIS.TIME = e.time;
    LIS.DEST = e.dest;
    LIS.STATUS = "O";
    LIS.FILE_NAME = e.file;
    LIST.add();
    ASSERT_TRUE(errors.ok()) << errors.text();
  }
  std::vector<std::string> order;
  LIST.set_to_start(LIS_KEY);
  while (!LIST.at_end()) {
    LIST.next();
    ASSERT_TRUE(errors.ok()) << errors.text();
    order.emplace_back(LIS.FILE_NAME.clip());
  }
  // The date decides first, so A leads in spite of its late time and high destination. Then the
  // time puts D before B and C, and the destination puts B before C. E1 and E2 are equal in all
  // three and stay in the order they were added.
  EXPECT_EQ(order, (std::vector<std::string>{"A", "D", "B", "C", "E1", "E2"}));
}

TEST_F(RecordsTest, DestinationNamesIgnoreLetterCase) {
  data::DestRecord DES{};
  runtime::KeyedFile DEST(data::kDestFile, DES, errors, dir_);
  DEST.create();
  const char* names[] = {"Gamma", "BRANCH7", "alpha", "BETA"};
  std::int16_t id = 1;
  for (const char* name : names) {
    DEST.clear();
    DES.DESTINATION = name;
    // Each record needs a number of its own, because the alternate key refuses duplicates.
    // BRANCH7, second in the list, gets 2.
    DES.ID = id++;
    DEST.add();
    ASSERT_TRUE(errors.ok()) << errors.text();
  }
  std::vector<std::string> order;
  DEST.set_to_start(DES_PRIMARY);
  while (!DEST.at_end()) {
    DEST.next();
    order.emplace_back(DES.DESTINATION.clip());
  }
  // By plain character codes the capitals would come first and "alpha" last.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "BETA", "BRANCH7", "Gamma"}));

  // A calling station announcing itself in lower case finds its record.
  DEST.clear();
  DES.DESTINATION = "branch7";
  DEST.get(DES_PRIMARY);
  ASSERT_TRUE(errors.ok()) << errors.text();
  // The record comes back with the name as it was stored, not as it was typed for the search.
  EXPECT_EQ(DES.DESTINATION, "BRANCH7");
  EXPECT_EQ(static_cast<std::int16_t>(DES.ID), 2);
}

}  // namespace
}  // namespace data_test
