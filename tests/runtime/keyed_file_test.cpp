#include "runtime/keyed_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/fixed_string.h"
#include "runtime/little_endian.h"
#include "runtime/packed_decimal.h"
#include "support/fault_vfs.h"

namespace runtime {
namespace {

// A queue record of the LIST shape: a key of date, time and destination with
// duplicates allowed.
struct QueueRecord {
  Int32 DATE;
  Int32 TIME;
  std::uint8_t DEST;
  char STATUS;
  FixedString<80> FILE_NAME;
};
static_assert(sizeof(QueueRecord) == 90);
static_assert(offsetof(QueueRecord, FILE_NAME) == 10);

constexpr FieldDefinition kQueueFields[] = {
    {"LIS:DATE", 0, FieldType::kInt32, 4},       {"LIS:TIME", 4, FieldType::kInt32, 4},
    {"LIS:DEST", 8, FieldType::kUInt8, 1},       {"LIS:STATUS", 9, FieldType::kChar, 1},
    {"LIS:FILE_NAME", 10, FieldType::kChar, 80},
};
constexpr std::string_view kQueueKeyParts[] = {"LIS:DATE", "LIS:TIME", "LIS:DEST"};
constexpr KeyDefinition kQueueKeys[] = {{"LIS:KEY", kQueueKeyParts, true, false}};
constexpr FileDefinition kQueueFile{"LIST.DAT", sizeof(QueueRecord), kQueueFields, kQueueKeys};
constexpr KeyNumber kQueueKey{0};

// A destination record of the DEST shape: a name key with duplicates that
// ignores case, and a number key without duplicates.
struct DestRecord {
  FixedString<20> DESTINATION;
  Int16 ID;
  FixedString<20> PHONE;
  FixedString<4> BAUD;
  std::uint8_t ERR_CNT;
  std::uint8_t RETRY;
};
static_assert(sizeof(DestRecord) == 48);

constexpr FieldDefinition kDestFields[] = {
    {"DES:DESTINATION", 0, FieldType::kChar, 20}, {"DES:ID", 20, FieldType::kInt16, 2},
    {"DES:PHONE", 22, FieldType::kChar, 20},      {"DES:BAUD", 42, FieldType::kChar, 4},
    {"DES:ERR_CNT", 46, FieldType::kUInt8, 1},    {"DES:RETRY", 47, FieldType::kUInt8, 1},
};
constexpr std::string_view kDestPrimaryParts[] = {"DES:DESTINATION"};
constexpr std::string_view kDestAlternateParts[] = {"DES:ID"};
constexpr KeyDefinition kDestKeys[] = {{"DES:PRIMARY", kDestPrimaryParts, true, true},
                                       {"DES:ALTERNATE", kDestAlternateParts, false, false}};
constexpr FileDefinition kDestFile{"DEST.DAT", sizeof(DestRecord), kDestFields, kDestKeys};
constexpr KeyNumber kPrimary{0};
constexpr KeyNumber kAlternate{1};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keyed_file_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void raw_sql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// A file's bytes, and bytes written as a file.
std::string bytes_of_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A DEST file of `count` destinations NAME1... with IDs 1..count, closed again.
void write_destinations(const std::filesystem::path& file, int count) {
  ErrorState e;
  DestRecord r{};
  KeyedFile dest(kDestFile, r, e, file.parent_path());
  dest.create();
  for (int i = 1; i <= count; ++i) {
    r.DESTINATION = "NAME" + std::to_string(i);
    r.ID = static_cast<std::int16_t>(i);
    dest.add();
  }
  dest.close();
}

class QueueFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file.create();
    ASSERT_TRUE(errors.ok()) << errors.text();
  }

  void add(std::int32_t date, std::int32_t time, std::uint8_t dest, std::string_view name = "") {
    file.clear();
    rec.DATE = date;
    rec.TIME = time;
    rec.DEST = dest;
    rec.STATUS = 'O';
    rec.FILE_NAME = name;
    file.add();
    ASSERT_TRUE(errors.ok()) << errors.text();
  }

  // The pointers met reading the whole file in key order, forward or backward.
  std::vector<RecordPointer> pass(bool forward) {
    std::vector<RecordPointer> seen;
    forward ? file.set_to_start(kQueueKey) : file.set_to_end(kQueueKey);
    while (forward ? !file.at_end() : !file.at_start()) {
      forward ? file.next() : file.previous();
      EXPECT_TRUE(errors.ok()) << errors.text();
      seen.push_back(file.pointer());
    }
    return seen;
  }

  TempDir dir;
  ErrorState errors;
  QueueRecord rec{};
  KeyedFile file{kQueueFile, rec, errors, dir.path()};
};

TEST_F(QueueFileTest, CreateMakesAnEmptyOpenFileInTheGivenDirectory) {
  EXPECT_TRUE(file.is_open());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "LIST.DAT"));
  EXPECT_EQ(file.count(), 0);
  file.set_to_start(kQueueKey);
  EXPECT_TRUE(file.at_end());
  EXPECT_TRUE(file.at_start());
  file.next();
  EXPECT_EQ(errors.code(), error::kRecordNotAvailable);
  EXPECT_EQ(errors.text(), "RECORD NOT AVAILABLE");
}

TEST(KeyedFileOpen, MissingFileGives2AndClosedFileGives37) {
  TempDir dir;
  ErrorState errors;
  QueueRecord rec{};
  KeyedFile file(kQueueFile, rec, errors, dir.path());
  file.open();
  EXPECT_EQ(errors.code(), error::kFileNotFound);
  EXPECT_EQ(errors.text(), "FILE NOT FOUND");
  EXPECT_FALSE(file.is_open());
  file.next();
  EXPECT_EQ(errors.code(), error::kFileNotOpen);
  EXPECT_TRUE(file.at_end());  // a read loop ends
  file.add();
  EXPECT_EQ(errors.code(), error::kFileNotOpen);
}

TEST_F(QueueFileTest, KeyOrderIsByComponentValuesThenRecordPointer) {
  // Integers compare by value (256 after 1 although its low byte is smaller;
  // negative before positive), the first component first, equal keys by
  // record pointer.
  add(10, 256, 1);    // 1
  add(10, 1, 1);      // 2
  add(-5, 999, 9);    // 3
  add(10, 1, 1);      // 4: duplicate of 2
  add(10, 1, 0);      // 5
  add(9, 100000, 3);  // 6
  add(10, 1, 1);      // 7: duplicate of 2 and 4
  const std::vector<RecordPointer> order = {3, 6, 5, 2, 4, 7, 1};
  EXPECT_EQ(pass(true), order);
  EXPECT_EQ(pass(false), std::vector<RecordPointer>(order.rbegin(), order.rend()));
}

TEST_F(QueueFileTest, SetAndReadFollowThePositionRules) {
  add(1, 0, 0);  // 1
  add(2, 0, 0);  // 2
  add(2, 0, 0);  // 3
  add(2, 0, 0);  // 4
  add(3, 0, 0);  // 5
  struct Case {
    const char* what;
    std::int32_t date;             // key value in the buffer (time and dest 0)
    RecordPointer at;              // 0: set by key value alone
    RecordPointer next, previous;  // what next() / previous() read first (0: none)
  } cases[] = {
      {"value of duplicates: next the first of them, previous the one before", 2, 0, 2, 1},
      {"value between records", 0, 0, 1, 0},
      {"value after all", 4, 0, 0, 5},
      {"value and pointer: both read that record", 2, 3, 3, 3},
      {"value and the last pointer", 3, 5, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool forward : {true, false}) {
      file.clear();
      rec.DATE = c.date;
      c.at ? file.set_by_key(kQueueKey, c.at) : file.set_by_key(kQueueKey);
      ASSERT_TRUE(errors.ok());
      forward ? file.next() : file.previous();
      const RecordPointer want = forward ? c.next : c.previous;
      EXPECT_EQ(errors.code(), want ? error::kNone : error::kRecordNotAvailable);
      EXPECT_EQ(file.pointer(), want);
    }
  }
  // After a read the point is on that record: the step back reads the one
  // before it, the step forward the one after it.
  rec.DATE = 2;
  file.set_by_key(kQueueKey, 3);
  file.next();
  file.previous();
  EXPECT_EQ(file.pointer(), 2);
  file.next();
  EXPECT_EQ(file.pointer(), 3);
  // Reading past the end fails and leaves the point at the end: previous
  // reads the last record (the locator's "read the last record instead").
  rec.DATE = 3;
  file.set_by_key(kQueueKey);
  file.next();
  EXPECT_EQ(file.pointer(), 5);
  file.next();
  EXPECT_EQ(errors.code(), error::kRecordNotAvailable);
  EXPECT_EQ(file.pointer(), 0);  // what a failed read reports
  EXPECT_TRUE(file.at_end());
  file.previous();
  EXPECT_EQ(file.pointer(), 5);
  // Stepping back from the first record fails and leaves the point at the
  // start: the page filled next begins with that first record.
  rec.DATE = 1;
  file.set_by_key(kQueueKey);
  file.next();
  EXPECT_EQ(file.pointer(), 1);
  file.previous();
  EXPECT_EQ(errors.code(), error::kRecordNotAvailable);
  EXPECT_TRUE(file.at_start());
  file.next();
  EXPECT_EQ(file.pointer(), 1);
}

TEST_F(QueueFileTest, FileOrderSkipAndGetByPointer) {
  for (int i = 0; i < 5; ++i) add(100 - i, 0, 0);
  file.set_to_start();
  file.next();
  EXPECT_EQ(file.pointer(), 1);
  file.skip(2);
  file.next();
  EXPECT_EQ(file.pointer(), 4);
  file.skip(-2);
  file.previous();
  EXPECT_EQ(file.pointer(), 1);
  file.skip(10);
  EXPECT_EQ(errors.code(), error::kRecordNotAvailable);
  EXPECT_TRUE(file.at_end());
  file.set_by_pointer(3);
  file.previous();
  EXPECT_EQ(file.pointer(), 3);

  file.get(RecordPointer{4});
  ASSERT_TRUE(errors.ok());
  EXPECT_EQ(std::int32_t{rec.DATE}, 97);
  file.get(RecordPointer{6});
  EXPECT_EQ(errors.code(), error::kRecordNotFound);
  EXPECT_EQ(errors.text(), "RECORD NOT FOUND");
  EXPECT_EQ(file.pointer(), 0);
  EXPECT_EQ(std::int32_t{rec.DATE}, 97);  // the buffer is left as it was
}

TEST_F(QueueFileTest, RemovedPointersGoToTheNextRecordsAdded) {
  add(1, 0, 0);
  add(2, 0, 0);
  add(3, 0, 0);
  file.get(RecordPointer{2});
  file.remove();
  ASSERT_TRUE(errors.ok());
  EXPECT_EQ(file.pointer(), 0);
  file.get(RecordPointer{1});
  file.remove();
  add(4, 0, 0);
  EXPECT_EQ(file.pointer(), 1);  // the lowest free one first
  add(5, 0, 0);
  EXPECT_EQ(file.pointer(), 2);
  add(6, 0, 0);
  EXPECT_EQ(file.pointer(), 4);
  // Removing the last record frees its pointer too.
  file.remove();
  add(7, 0, 0);
  EXPECT_EQ(file.pointer(), 4);
  EXPECT_EQ(file.count(), 4);
}

TEST_F(QueueFileTest, SingleRecordRemovedAndAddedAgainIsRecordOne) {
  add(1, 0, 0);
  file.get(RecordPointer{1});
  file.remove();
  EXPECT_EQ(file.count(), 0);
  add(2, 0, 0);
  file.get(RecordPointer{1});
  ASSERT_TRUE(errors.ok());
  EXPECT_EQ(std::int32_t{rec.DATE}, 2);
}

TEST_F(QueueFileTest, PutRewritesTheRecordAndItsKey) {
  add(1, 0, 0);
  add(2, 0, 0);
  file.set_to_start(kQueueKey);
  file.next();
  rec.DATE = 3;
  rec.FILE_NAME = "C:\\OUT\\A.TXT";
  file.put();
  ASSERT_TRUE(errors.ok());
  EXPECT_EQ(file.pointer(), 1);
  EXPECT_EQ(pass(true), (std::vector<RecordPointer>{2, 1}));
  file.get(RecordPointer{1});
  EXPECT_EQ(rec.FILE_NAME.clip(), "C:\\OUT\\A.TXT");
}

TEST_F(QueueFileTest, PutAndRemoveNeedACurrentRecord) {
  add(1, 0, 0);
  file.set_to_start(kQueueKey);
  file.put();
  EXPECT_EQ(errors.code(), error::kRecordNotAvailable);
  file.remove();
  EXPECT_EQ(errors.code(), error::kRecordNotAvailable);
  EXPECT_EQ(file.count(), 1);
}

TEST_F(QueueFileTest, ScanUntilAtEndReadsEveryRecordOnce) {
  EXPECT_TRUE(pass(true).empty());  // no read at all on an empty file
  add(5, 0, 0);
  add(4, 0, 0);
  EXPECT_EQ(pass(true), (std::vector<RecordPointer>{2, 1}));
}

TEST_F(QueueFileTest, ClearToLowestOrHighestSortsBeforeOrAfterEveryRecord) {
  add(INT32_MIN, INT32_MIN, 0);
  add(INT32_MAX, INT32_MAX, 255);
  file.clear(ClearTo::kLowest);
  file.set_by_key(kQueueKey);
  file.next();
  EXPECT_EQ(file.pointer(), 1);
  file.clear(ClearTo::kHighest);
  EXPECT_EQ(std::int32_t{rec.TIME}, INT32_MAX);
  EXPECT_EQ(rec.DEST, 255);
  file.clear(ClearTo::kBlank);
  EXPECT_EQ(std::int32_t{rec.DATE}, 0);
  EXPECT_EQ(rec.STATUS, ' ');
  EXPECT_EQ(rec.FILE_NAME.view(), std::string(80, ' '));
}

TEST_F(QueueFileTest, CompactRenumbersInFileOrder) {
  for (int i = 1; i <= 5; ++i) add(i, 0, 0);
  for (RecordPointer p : {1, 3}) {
    file.get(p);
    file.remove();
  }
  file.compact();
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(file.count(), 3);
  EXPECT_EQ(pass(true), (std::vector<RecordPointer>{1, 2, 3}));
  file.get(RecordPointer{3});
  EXPECT_EQ(std::int32_t{rec.DATE}, 5);
  add(6, 0, 0);
  EXPECT_EQ(file.pointer(), 4);
}

class DestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file.create();
    ASSERT_TRUE(errors.ok()) << errors.text();
  }

  void add(std::string_view name, std::int16_t id) {
    file.clear();
    rec.DESTINATION = name;
    rec.ID = id;
    file.add();
  }

  std::vector<std::string> names_in_order() {
    std::vector<std::string> names;
    file.set_to_start(kPrimary);
    while (!file.at_end()) {
      file.next();
      names.emplace_back(rec.DESTINATION.clip());
    }
    return names;
  }

  TempDir dir;
  ErrorState errors;
  DestRecord rec{};
  KeyedFile file{kDestFile, rec, errors, dir.path()};
};

TEST_F(DestFileTest, NameKeyIgnoresCaseAndTrailingBlanks) {
  add("beta", 1);
  add("ALPHA", 2);
  add("gamma", 3);
  add("Alpha", 4);
  add("ALPHA2", 5);
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"ALPHA", "Alpha", "ALPHA2", "beta", "gamma"}));
  struct Case {
    std::string_view typed;
    int code;
    std::int16_t id;
  } cases[] = {
      {"alpha", error::kNone, 2},
      {"BETA", error::kNone, 1},
      {"Gamma   ", error::kNone, 3},
      {"ALP", error::kRecordNotFound, 0},
      {"alpha 2", error::kRecordNotFound, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed));
    file.clear();
    rec.DESTINATION = c.typed;
    file.get(kPrimary);
    EXPECT_EQ(errors.code(), c.code);
    if (c.code == error::kNone) {
      EXPECT_EQ(std::int16_t{rec.ID}, c.id);
    }
  }
  // The locator: the first name at or after the typed text, whatever its case.
  file.clear();
  rec.DESTINATION = "b";
  file.set_by_key(kPrimary);
  file.next();
  EXPECT_EQ(rec.DESTINATION.clip(), "beta");
}

TEST_F(DestFileTest, DuplicateNumberIsRefusedAndLeavesTheFileUnchanged) {
  add("ONE", 1);
  add("TWO", 2);
  add("one", 7);  // names may repeat
  ASSERT_TRUE(errors.ok());
  add("THREE", 2);
  EXPECT_EQ(errors.code(), error::kDuplicateKey);
  EXPECT_EQ(errors.text(), "CREATES DUPLICATE KEY");
  EXPECT_EQ(file.count(), 3);
  // A change that would repeat a number: refused, the stored record stays.
  rec.ID = 1;
  file.get(kAlternate);
  rec.ID = 2;
  rec.PHONE = "555";
  file.put();
  EXPECT_EQ(errors.code(), error::kDuplicateKey);
  file.clear();
  file.get(RecordPointer{1});
  EXPECT_EQ(std::int16_t{rec.ID}, 1);
  EXPECT_EQ(rec.PHONE.clip(), "");
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"ONE", "one", "TWO"}));
  // The highest number through the number key, as a new destination needs.
  file.set_to_end(kAlternate);
  file.previous();
  EXPECT_EQ(std::int16_t{rec.ID}, 7);
}

// Several records in one write: added in their order, or none of them when
// one repeats a number (among themselves or with the file's).
TEST_F(DestFileTest, AddAllAddsEveryRecordOrNone) {
  add("FIRST", 9);
  auto records = [](std::initializer_list<std::pair<const char*, std::int16_t>> list) {
    std::vector<DestRecord> out;
    for (const auto& [name, id] : list) {
      DestRecord r{};
      r.DESTINATION = name;
      r.ID = id;
      out.push_back(r);
    }
    return out;
  };
  const auto repeats_the_file = records({{"B", 1}, {"C", 9}});
  const auto repeats_itself = records({{"B", 1}, {"C", 2}, {"D", 1}});
  for (const auto* refused : {&repeats_the_file, &repeats_itself}) {
    file.add_all(std::as_bytes(std::span(*refused)));
    EXPECT_EQ(errors.code(), error::kDuplicateKey);
    EXPECT_EQ(file.count(), 1);
  }
  rec.DESTINATION = "BUFFER";
  const auto good = records({{"B", 1}, {"A", 2}, {"C", 3}});
  file.add_all(std::as_bytes(std::span(good)));
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(file.pointer(), 4);  // the last added
  EXPECT_EQ(rec.DESTINATION.clip(), "BUFFER");
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"A", "B", "C", "FIRST"}));
  file.clear();
  file.get(RecordPointer{2});
  EXPECT_EQ(rec.DESTINATION.clip(), "B");
}

TEST_F(DestFileTest, DroppedIndexGives46AndBuildMendsIt) {
  for (auto [name, id] : {std::pair{"K", 4}, {"b", 2}, {"A", 9}, {"a", 1}, {"Z", 3}})
    add(name, static_cast<std::int16_t>(id));
  file.get(RecordPointer{2});
  file.remove();
  const auto before = names_in_order();
  file.close();
  raw_sql(dir.path() / "DEST.DAT", "DROP INDEX key_0");

  file.open();
  EXPECT_EQ(errors.code(), error::kRebuildKeys);
  EXPECT_EQ(errors.text(), "KEY FILE MUST BE REBUILT");
  EXPECT_TRUE(file.is_open());
  file.set_to_start(kPrimary);
  EXPECT_EQ(errors.code(), error::kRebuildKeys);  // nothing works on broken keys

  file.build();
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(names_in_order(), before);
  add("NEW", 5);
  EXPECT_EQ(file.pointer(), 2);  // the free pointer is still known
  add("DUP", 9);
  EXPECT_EQ(errors.code(), error::kDuplicateKey);
  file.close();
  file.open();
  EXPECT_TRUE(errors.ok()) << errors.text();
}

TEST_F(DestFileTest, IndexOutOfStepWithTheRecordsGives46) {
  add("A", 1);
  add("B", 2);
  file.close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "DEST.DAT").c_str(), &db), SQLITE_OK);
    // Dropping and re-creating the index under a false definition, then
    // restoring the text, leaves entries that do not match the records.
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP INDEX key_0; CREATE INDEX key_0 ON record(k1_0, ptr);"
                           "PRAGMA writable_schema = ON;"
                           "UPDATE sqlite_schema SET sql = 'CREATE INDEX key_0 ON record(k0_0, ptr)' "
                           "WHERE name = 'key_0';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  file.open();
  EXPECT_EQ(errors.code(), error::kRebuildKeys);
  file.build();
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(DestFileTest, OverwrittenIndexPagesGive46AndBuildMendsThem) {
  // Each key index has pages of its own, its root page first.
  for (int i = 1; i <= 20; ++i) add("NAME" + std::to_string(i * 7 % 20), static_cast<std::int16_t>(i));
  file.get(RecordPointer{5});
  file.remove();
  const auto before = names_in_order();
  file.close();
  const auto path = dir.path() / "DEST.DAT";
  for (const char* index : {"key_0", "key_1"}) {
    SCOPED_TRACE(index);
    int root = 0;
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      sqlite3_stmt* s = nullptr;
      const std::string sql = std::string("SELECT rootpage FROM sqlite_schema WHERE name = '") + index + "'";
      ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
      root = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
      sqlite3_close(db);
    }
    {
      std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
      io.seekp(std::streamoff{root - 1} * 4096);
      io << std::string(4096, '\x5A');
    }
    file.open();
    ASSERT_EQ(errors.code(), error::kRebuildKeys) << errors.text();
    file.build();
    ASSERT_TRUE(errors.ok()) << errors.text();
    EXPECT_EQ(names_in_order(), before);
    file.close();
    file.open();
    ASSERT_TRUE(errors.ok()) << errors.text();
    EXPECT_EQ(file.count(), 19);
    file.close();
  }
  file.open();
  add("NEW", 30);
  EXPECT_EQ(file.pointer(), 5);  // the free pointer is still known
  add("DUP", 7);
  EXPECT_EQ(errors.code(), error::kDuplicateKey);
}

TEST_F(DestFileTest, TwoOpeningsOfOneFileSeeEachOthersWrites) {
  DestRecord other_rec{};
  ErrorState other_errors;
  KeyedFile other(kDestFile, other_rec, other_errors, dir.path());
  other.open();
  ASSERT_TRUE(other_errors.ok()) << other_errors.text();
  add("B", 2);
  add("D", 4);
  other.set_to_start(kPrimary);
  other.next();
  EXPECT_EQ(other_rec.DESTINATION.clip(), "B");
  add("C", 3);
  other_rec.DESTINATION = "BB";
  other.set_by_key(kPrimary);  // a new look sees what the first one wrote
  other.next();
  EXPECT_EQ(other_rec.DESTINATION.clip(), "C");
  other_rec.ID = 4;
  other.get(kAlternate);
  other.remove();
  ASSERT_TRUE(other_errors.ok());
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"B", "C"}));
}

// What a running station asks before scanning its queue again: whether
// anyone else has written the file. Its own writes and others' reads do not
// count; every kind of write by another opening does.
TEST_F(DestFileTest, VersionElsewhereChangesOnlyWithOthersWrites) {
  DestRecord other_rec{};
  ErrorState other_errors;
  KeyedFile other(kDestFile, other_rec, other_errors, dir.path());
  other.open();
  ASSERT_TRUE(other_errors.ok()) << other_errors.text();
  std::int64_t seen = file.version_elsewhere();
  ASSERT_GT(seen, 0);
  const auto changed = [&] {
    const std::int64_t now = file.version_elsewhere();
    return std::exchange(seen, now) != now;
  };

  add("MINE", 1);
  rec.ERR_CNT = 3;
  file.put();
  file.remove();
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_FALSE(changed()) << "own writes";
  other.set_to_start(kPrimary);
  other.next();
  other_rec.ID = 1;
  other.get(kAlternate);
  EXPECT_FALSE(changed()) << "another's reads";

  const std::pair<const char*, std::function<void()>> writes[] = {
      {"add", [&] { other.clear(); other_rec.ID = 2; other_rec.DESTINATION = "OTHER"; other.add(); }},
      {"put", [&] { other_rec.ERR_CNT = 0; other.put(); }},
      {"remove", [&] { other.remove(); }}};
  for (const auto& [what, write] : writes) {
    write();
    ASSERT_TRUE(other_errors.ok()) << what << ": " << other_errors.text();
    EXPECT_TRUE(changed()) << what;
    EXPECT_FALSE(changed()) << what << ", asked again";
  }
  file.close();
  EXPECT_EQ(file.version_elsewhere(), 0);
}

// Disk faults, through a file layer under the storage engine that fails on
// demand: every write refused leaves the file as it was, with the error of
// the fault, and once the disk works again so does the file.
struct DiskFault {
  const char* what;
  test_support::FaultVfs::Op op;
  int rc;
  const char* suffix;  // of the files that fail
  int after;           // operations that pass first
  int code;
};

class FaultyDiskTest : public DestFileTest, public ::testing::WithParamInterface<DiskFault> {
 protected:
  void TearDown() override { file.close(); }  // before the file layer goes

  // Every record in file order, as bytes.
  std::vector<std::string> contents() {
    std::vector<std::string> all;
    file.set_to_start();
    while (!file.at_end()) {
      file.next();
      all.emplace_back(reinterpret_cast<const char*>(&rec), sizeof rec);
    }
    return all;
  }

  test_support::FaultVfs vfs;  // made before SetUp opens the file
};

TEST_P(FaultyDiskTest, RefusedWritesLeaveTheFile) {
  const DiskFault& c = GetParam();
  for (std::int16_t id = 1; id <= 40; ++id) add("NAME" + std::to_string(id), id);
  const std::vector<std::string> before = contents();
  const std::pair<const char*, std::function<void()>> writes[] = {
      {"add", [&] { add("NEW", 100); }},
      {"put",
       [&] {
         rec.ID = 7;
         file.get(kAlternate);
         rec.DESTINATION = "CHANGED";
         vfs.fail(c.op, c.rc, c.suffix, c.after);
         file.put();
       }},
      {"remove",
       [&] {
         rec.ID = 8;
         file.get(kAlternate);
         vfs.fail(c.op, c.rc, c.suffix, c.after);
         file.remove();
       }},
      {"build", [&] { file.build(); }},
      {"compact", [&] { file.compact(); }},
      {"create", [&] { file.create(); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    vfs.fail(c.op, c.rc, c.suffix, c.after);
    write();
    EXPECT_EQ(errors.code(), c.code) << errors.text();
    EXPECT_FALSE(errors.text().empty());
    EXPECT_GT(vfs.failed(), 0);
    vfs.heal();
    if (!file.is_open()) file.open();
    ASSERT_TRUE(file.is_open()) << errors.text();
    EXPECT_EQ(contents(), before);
  }
  file.close();
  file.open();
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(contents(), before);
  add("AFTER", 3000);
  EXPECT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(file.count(), 41);
}

using Op = test_support::FaultVfs::Op;
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyDiskTest,
    ::testing::Values(DiskFault{"DiskFull", Op::kWrite, SQLITE_FULL, "", 0, error::kDiskFull},
                      DiskFault{"DiskFullAfterAPage", Op::kWrite, SQLITE_FULL, "", 1, error::kDiskFull},
                      DiskFault{"WriteError", Op::kWrite, SQLITE_IOERR_WRITE, "", 0, error::kEngine},
                      DiskFault{"SyncError", Op::kSync, SQLITE_IOERR_FSYNC, "", 0, error::kEngine}),
    [](const ::testing::TestParamInfo<DiskFault>& i) { return std::string(i.param.what); });

// What open makes of a file whose reads fail or come back garbled.
TEST(KeyedFileOpen, ReadFaultsGiveTheirErrors) {
  struct Case {
    const char* what;
    void (*fault)(test_support::FaultVfs&);
    int code;
  } cases[] = {
      {"header garbled", [](test_support::FaultVfs& v) { v.garble_reads("DEST.DAT", 0); }, error::kNotADataFile},
      {"pages after the first garbled", [](test_support::FaultVfs& v) { v.garble_reads("DEST.DAT", 4096); },
       error::kFileDamaged},
      {"read error",
       [](test_support::FaultVfs& v) { v.fail(test_support::FaultVfs::Op::kRead, SQLITE_IOERR_READ, "DEST.DAT"); },
       error::kEngine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_destinations(dir.path() / "DEST.DAT", 300);
    test_support::FaultVfs vfs;
    c.fault(vfs);
    ErrorState errors;
    DestRecord rec{};
    KeyedFile file(kDestFile, rec, errors, dir.path());
    file.open();
    EXPECT_EQ(errors.code(), c.code) << errors.text();
    EXPECT_FALSE(errors.text().empty());
    EXPECT_FALSE(file.is_open());
    vfs.heal();
    file.open();
    EXPECT_TRUE(errors.ok()) << errors.text();
    EXPECT_EQ(file.count(), 300);
  }
}

// Files that are not ours, or damaged ones, open with an error, never a crash.
TEST(KeyedFileOpen, ForeignAndDamagedFilesAreRefused) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& file);
    std::vector<int> codes;  // any of these
  } cases[] = {
      {"empty file",
       [](const std::filesystem::path& f) { std::ofstream(f).flush(); },
       {error::kNotADataFile}},
      {"text file",
       [](const std::filesystem::path& f) { std::ofstream(f) << std::string(5000, 'x'); },
       {error::kNotADataFile}},
      {"another database",
       [](const std::filesystem::path& f) { raw_sql(f, "CREATE TABLE t(x)"); },
       {error::kNotADataFile}},
      {"another record layout",
       [](const std::filesystem::path& f) {
         ErrorState e;
         QueueRecord r{};
         KeyedFile queue(kQueueFile, r, e, f.parent_path());
         queue.create();
         queue.close();
         std::filesystem::rename(f.parent_path() / "LIST.DAT", f);
       },
       {error::kNotADataFile}},
      {"a trigger added",
       [](const std::filesystem::path& f) {
         ErrorState e;
         DestRecord r{};
         KeyedFile dest(kDestFile, r, e, f.parent_path());
         dest.create();
         dest.close();
         raw_sql(f, "CREATE TRIGGER t AFTER INSERT ON record BEGIN DELETE FROM record; END");
       },
       {error::kNotADataFile}},
      {"pages overwritten",
       [](const std::filesystem::path& f) {
         write_destinations(f, 300);
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(4096 * 2 + 100);
         io << std::string(4096 * 3, '\x5A');
       },
       {error::kFileDamaged, error::kRebuildKeys}},
      {"cut short",
       [](const std::filesystem::path& f) {
         write_destinations(f, 300);
         std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2);
       },
       {error::kFileDamaged, error::kRebuildKeys}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path() / "DEST.DAT");
    ErrorState errors;
    DestRecord rec{};
    KeyedFile file(kDestFile, rec, errors, dir.path());
    file.open();
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), errors.code()), c.codes.end())
        << errors.code() << " " << errors.text();
    EXPECT_FALSE(errors.text().empty());
    if (errors.code() == error::kRebuildKeys) {
      file.build();  // may mend it or report the damage; never crashes
      file.set_to_start(kPrimary);
      while (errors.ok() && !file.at_end()) file.next();
    }
  }
}

// --- Damage to a data file -------------------------------------------------
// Only damage confined to the keys is mended by a rebuild, which then keeps
// every record as it was; damage that could have cost or changed a record
// is refused at open (92), so that nothing runs on with records gone.

constexpr std::int64_t kPage = 4096;

// The pages of a tree ("record", "key_0") of a closed file, of one kind
// ("leaf", "internal"), as the engine walks them.
std::vector<std::int64_t> pages_of(const std::filesystem::path& file, const std::string& tree, const char* kind) {
  sqlite3* db = nullptr;
  std::vector<std::int64_t> pages;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  const std::string sql = "SELECT pageno FROM dbstat WHERE name = '" + tree + "' AND pagetype = '" + kind + "'";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return pages;
}

std::int64_t root_of(const std::filesystem::path& file, const std::string& tree) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  const std::string sql = "SELECT rootpage FROM sqlite_schema WHERE name = '" + tree + "'";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  const std::int64_t root = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return root;
}

std::string read_page(const std::filesystem::path& file, std::int64_t page) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>((page - 1) * kPage));
  std::string bytes(kPage, '\0');
  in.read(bytes.data(), kPage);
  return bytes;
}

void write_page(const std::filesystem::path& file, std::int64_t page, const std::string& bytes) {
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(static_cast<std::streamoff>((page - 1) * kPage));
  io.write(bytes.data(), kPage);
}

void swap_pages(const std::filesystem::path& file, std::int64_t a, std::int64_t b) {
  const std::string pa = read_page(file, a), pb = read_page(file, b);
  write_page(file, a, pb);
  write_page(file, b, pa);
}

// In an interior page, the first cell's child becomes the page's right-most
// child: one page referenced twice, another by nobody.
void reference_a_page_twice(const std::filesystem::path& file, std::int64_t interior) {
  std::string p = read_page(file, interior);
  const auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(p[i])); };
  const std::size_t cell = at(12) << 8 | at(13);  // the first cell pointer, after the 12-byte header
  std::copy_n(p.begin() + 8, 4, p.begin() + static_cast<std::ptrdiff_t>(cell));
  write_page(file, interior, p);
}

// In an interior page, the last cell is dropped: its child is referenced by
// nobody (the tree stays in order). A rebuild in place leaves that page
// unused; only a rebuild that checks its result sees it.
void orphan_a_page(const std::filesystem::path& file, std::int64_t interior) {
  std::string p = read_page(file, interior);
  p[4] = static_cast<char>(p[4] - 1);  // the cell count's low byte
  write_page(file, interior, p);
}

// A DEST file of 300 destinations, made once and copied for each case.
const std::filesystem::path& pristine_destinations() {
  static TempDir dir;
  static const std::filesystem::path file = [] {
    write_destinations(dir.path() / "DEST.DAT", 300);
    return dir.path() / "DEST.DAT";
  }();
  return file;
}

// Every record of the file in file order, pointer and bytes; or the error.
std::vector<std::string> records_of(KeyedFile& file, DestRecord& rec, ErrorState& errors) {
  std::vector<std::string> all;
  file.set_to_start();
  while (errors.ok() && !file.at_end()) {
    file.next();
    all.push_back(std::to_string(file.pointer()) + ":" + std::string(reinterpret_cast<const char*>(&rec), sizeof rec));
  }
  if (!errors.ok()) all.push_back("error " + std::to_string(errors.code()));
  return all;
}

struct FileDamage {
  const char* name;
  void (*damage)(const std::filesystem::path& file);
  bool keys_only;  // mended by the rebuild with every record kept; else refused
};

class DamagedFileTest : public ::testing::TestWithParam<FileDamage> {};

TEST_P(DamagedFileTest, KeysAloneAreRebuiltAndAnythingElseIsRefused) {
  TempDir dir;
  const auto path = dir.path() / "DEST.DAT";
  std::filesystem::copy_file(pristine_destinations(), path);
  ErrorState errors;
  DestRecord rec{};
  KeyedFile file(kDestFile, rec, errors, dir.path());
  file.open();
  const auto before = records_of(file, rec, errors);
  ASSERT_EQ(before.size(), 300u);
  file.close();
  GetParam().damage(path);

  file.open();
  if (!GetParam().keys_only) {
    EXPECT_EQ(errors.code(), error::kFileDamaged) << errors.text();
    EXPECT_EQ(errors.text(), "DATA FILE DAMAGED");
    EXPECT_FALSE(file.is_open());
    return;
  }
  EXPECT_EQ(errors.code(), error::kRebuildKeys) << errors.text();
  file.build();
  ASSERT_TRUE(errors.ok()) << errors.code() << " " << errors.text();
  EXPECT_EQ(records_of(file, rec, errors), before);
  for (const std::int16_t id : {std::int16_t{1}, std::int16_t{7}, std::int16_t{150}, std::int16_t{300}}) {  // each record found by its own keys
    rec.ID = id;
    file.get(kAlternate);
    ASSERT_TRUE(errors.ok()) << id;
    file.get(kPrimary);
    EXPECT_TRUE(errors.ok()) << id;
    EXPECT_EQ(std::int16_t{rec.ID}, id);
  }
  file.close();
  file.open();  // the rebuilt file is whole
  ASSERT_TRUE(errors.ok()) << errors.code() << " " << errors.text();
  EXPECT_EQ(records_of(file, rec, errors), before);
  rec.DESTINATION = "NEW";
  rec.ID = 301;
  file.add();
  EXPECT_TRUE(errors.ok()) << errors.text();
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedFileTest,
    ::testing::Values(
        FileDamage{"RecordRootMoved",
                   [](const std::filesystem::path& f) {
                     const std::string sql = "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = " +
                                             std::to_string(pages_of(f, "record", "leaf")[1]) +
                                             " WHERE name = 'record'";
                     raw_sql(f, sql.c_str());
                   },
                   false},
        FileDamage{"RecordPagesSwapped",
                   [](const std::filesystem::path& f) {
                     const auto leaves = pages_of(f, "record", "leaf");
                     swap_pages(f, leaves[1], leaves[3]);
                   },
                   false},
        // The records' tree in place of the free pointers' (empty) one and
        // back: each tree is whole, only the keys show what is gone.
        FileDamage{"RecordTreeSwappedWithAnother",
                   [](const std::filesystem::path& f) {
                     swap_pages(f, root_of(f, "record"), root_of(f, "free_pointer"));
                   },
                   false},
        FileDamage{"RecordPageReferencedTwice",
                   [](const std::filesystem::path& f) {
                     reference_a_page_twice(f, pages_of(f, "record", "internal")[0]);
                   },
                   false},
        FileDamage{"PointerBeyond31Bits",
                   [](const std::filesystem::path& f) {
                     raw_sql(f, "UPDATE record SET ptr = 3000000000 WHERE ptr = 300; DROP INDEX key_0");
                   },
                   false},
        FileDamage{"PointerBeyond32Bits",
                   [](const std::filesystem::path& f) {
                     raw_sql(f, "UPDATE record SET ptr = 4294967297 WHERE ptr = 300");
                   },
                   false},
        FileDamage{"PointerBelowOne",
                   [](const std::filesystem::path& f) { raw_sql(f, "UPDATE record SET ptr = -5 WHERE ptr = 300"); },
                   false},
        FileDamage{"KeyPagesSwapped",
                   [](const std::filesystem::path& f) {
                     const auto leaves = pages_of(f, "key_0", "leaf");
                     swap_pages(f, leaves.front(), leaves.back());
                   },
                   true},
        FileDamage{"KeyPageReferencedTwice",
                   [](const std::filesystem::path& f) {
                     reference_a_page_twice(f, pages_of(f, "key_0", "internal")[0]);
                   },
                   true},
        FileDamage{"KeyPageOrphaned",
                   [](const std::filesystem::path& f) { orphan_a_page(f, pages_of(f, "key_0", "internal")[0]); },
                   true},
        FileDamage{"KeyColumnsDisagreeWithTheRecord",
                   [](const std::filesystem::path& f) {
                     raw_sql(f, "UPDATE record SET k1_0 = 999 WHERE ptr = 7; UPDATE record SET k0_0 = 'X' WHERE ptr = 150");
                   },
                   true}),
    [](const ::testing::TestParamInfo<FileDamage>& i) { return std::string(i.param.name); });

// A file the station cannot write is refused at open, not at its first
// write: a read-only file (as the system opens one the process may not
// write; the tests run as a user who may write anything) or one whose
// header allows reading only.
TEST(KeyedFileOpen, FileThatCannotBeWrittenGives5) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& file, test_support::FaultVfs& vfs);
  } cases[] = {
      {"read-only file", [](const std::filesystem::path&, test_support::FaultVfs& vfs) { vfs.refuse_writing("DEST.DAT"); }},
      {"header for reading only",
       [](const std::filesystem::path& file, test_support::FaultVfs&) {
         std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(18);  // the file format's write version: above 2 nothing may write
         io.put('\x03');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::copy_file(pristine_destinations(), dir.path() / "DEST.DAT");
    test_support::FaultVfs vfs;
    c.make(dir.path() / "DEST.DAT", vfs);
    ErrorState errors;
    DestRecord rec{};
    KeyedFile file(kDestFile, rec, errors, dir.path());
    file.open();
    EXPECT_EQ(errors.code(), error::kAccessDenied) << errors.text();
    EXPECT_EQ(errors.text(), "ACCESS DENIED");
    EXPECT_FALSE(file.is_open());
  }
}

// A data file that is a symbolic link is opened, created and replaced at
// the link's target; the link stays. A target whose directory is missing
// cannot be created (2), and nothing is made anywhere.
TEST(KeyedFileOpen, SymbolicLinksAreFollowedAndKept) {
  TempDir dir;
  const auto link = dir.path() / "DEST.DAT";
  std::filesystem::create_directory(dir.path() / "share");
  std::filesystem::create_symlink("share/DEST.DAT", link);  // dangling until created
  ErrorState errors;
  DestRecord rec{};
  KeyedFile file(kDestFile, rec, errors, dir.path());
  file.open();
  EXPECT_EQ(errors.code(), error::kFileNotFound);
  file.create();
  ASSERT_TRUE(errors.ok()) << errors.text();
  rec.DESTINATION = "HQ";
  rec.ID = 1;
  file.add();
  ASSERT_TRUE(errors.ok()) << errors.text();
  file.close();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.path() / "share/DEST.DAT")));

  // A rebuild into a new file replaces the target, not the link.
  const auto root = pages_of(dir.path() / "share/DEST.DAT", "key_0", "leaf")[0];
  write_page(dir.path() / "share/DEST.DAT", root, std::string(kPage, '\x5A'));
  file.open();
  ASSERT_EQ(errors.code(), error::kRebuildKeys) << errors.text();
  file.build();
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(file.count(), 1);
  file.close();
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  std::filesystem::remove(link);
  std::filesystem::create_symlink(dir.path() / "not mounted" / "DEST.DAT", link);
  file.open();
  EXPECT_EQ(errors.code(), error::kFileNotFound);
  file.create();
  EXPECT_EQ(errors.code(), error::kFileNotFound);
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "not mounted"));
}

// A writer killed in the middle of a stream of adds: the file opens again,
// whole, with every add that was reported done.
// --- Record checks ------------------------------------------------------------
// Every record carries a check of its bytes: a bit changed in bytes no key
// covers is damage (92) at open and at every read, never a record handed on.

// A record of the SETTINGS shape: one key without duplicates, text after it.
constexpr FieldDefinition kSettingsFields[] = {
    {"SET:R_NUM", 0, FieldType::kInt16, 2},
    {"SET:INITSTRING", 2, FieldType::kChar, 40},
    {"SET:RECVDIR", 42, FieldType::kChar, 64},
};
constexpr std::string_view kSettingsKeyParts[] = {"SET:R_NUM"};
constexpr KeyDefinition kSettingsKeys[] = {{"SET:KEY", kSettingsKeyParts, false, false}};
constexpr FileDefinition kSettingsFile{"SETTINGS.DAT", 106, kSettingsFields, kSettingsKeys};

// A file shape and where its records get their keys and a mark of their own
// in bytes no key covers.
struct Shape {
  const char* name;
  const FileDefinition& definition;
  KeyNumber key;            // a key of one 16-bit number, the record's own
  std::size_t key_offset;   // where that number is
  std::size_t mark_offset;  // "MARK0007" for record 7
};

const Shape kShapes[] = {
    {"LIST", kQueueFile, kQueueKey, offsetof(QueueRecord, TIME), offsetof(QueueRecord, FILE_NAME)},
    {"DEST", kDestFile, kAlternate, offsetof(DestRecord, ID), offsetof(DestRecord, PHONE)},
    {"SETTINGS", kSettingsFile, KeyNumber{0}, 0, 2},
};

constexpr int kMarkedRecords = 40;

std::string mark(int i) {
  std::string m = "MARK000" + std::to_string(i);
  return m.substr(m.size() - 8);
}

// One open file of a shape, on a byte buffer.
struct ShapedFile {
  ShapedFile(const Shape& s, const std::filesystem::path& dir)
      : shape(s), record(s.definition.record_size), file(s.definition, record, errors, dir) {}

  // Record i (1, 2, ...) into the buffer.
  void make(int i) {
    file.clear();
    store_le16(shape.key_offset, i);
    const std::string m = mark(i);
    std::memcpy(record.data() + shape.mark_offset, m.data(), m.size());
  }
  void store_le16(std::size_t at, int v) {
    record[at] = static_cast<std::byte>(v & 0xFF);
    record[at + 1] = static_cast<std::byte>(v >> 8);
  }
  std::string bytes() const { return {reinterpret_cast<const char*>(record.data()), record.size()}; }
  std::filesystem::path path() const { return file.path(); }

  // Every record in file order, or the error that stopped the pass.
  std::vector<std::string> all() {
    std::vector<std::string> seen;
    file.set_to_start();
    while (errors.ok() && !file.at_end()) {
      file.next();
      seen.push_back(errors.ok() ? std::to_string(file.pointer()) + ":" + bytes()
                                 : "error " + std::to_string(errors.code()));
    }
    return seen;
  }

  const Shape& shape;
  ErrorState errors;
  std::vector<std::byte> record;
  KeyedFile file;
};

// A closed file of the shape holding records 1..kMarkedRecords.
void write_marked(const Shape& shape, const std::filesystem::path& dir) {
  ShapedFile f(shape, dir);
  f.file.create();
  for (int i = 1; i <= kMarkedRecords; ++i) {
    f.make(i);
    f.file.add();
    ASSERT_TRUE(f.errors.ok()) << f.errors.text();
  }
}

// One bit of record i's mark flipped in the closed file's own bytes.
void flip_mark_in_file(const std::filesystem::path& file, int i) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = bytes.find(mark(i));
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(mark(i), at + 1), std::string::npos);
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(static_cast<std::streamoff>(at + 5));
  io.put(static_cast<char>(bytes[at + 5] ^ 0x04));
}

// Record p's bytes changed (one bit of byte `at`) by a writer that knows
// nothing of checks, while the file may be open: damage appearing later.
void flip_stored_bit(const std::filesystem::path& file, std::int64_t p, std::size_t at) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT data FROM record WHERE ptr = ?1", -1, &s, nullptr), SQLITE_OK);
  sqlite3_bind_int64(s, 1, p);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  std::string data(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
  sqlite3_finalize(s);
  data[at] = static_cast<char>(data[at] ^ 0x04);
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE record SET data = ?2 WHERE ptr = ?1", -1, &s, nullptr), SQLITE_OK);
  sqlite3_bind_int64(s, 1, p);
  sqlite3_bind_blob(s, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// How the damaged record is read once the file is open.
struct Read {
  const char* name;
  void (*read)(ShapedFile& f, int i);
};

const Read kReads[] = {
    {"get by pointer", [](ShapedFile& f, int i) { f.file.get(RecordPointer{i}); }},
    {"get by key",
     [](ShapedFile& f, int i) {
       f.make(i);
       f.file.get(f.shape.key);
     }},
    {"next in key order",
     [](ShapedFile& f, int i) {
       f.make(i);
       f.file.set_by_key(f.shape.key);
       f.file.next();
     }},
    {"previous in file order",
     [](ShapedFile& f, int i) {
       f.file.set_by_pointer(i);
       f.file.previous();
     }},
    {"read ahead in a long pass",
     [](ShapedFile& f, int i) {
       f.file.set_to_start();
       for (int n = 1; n <= i && f.errors.ok(); ++n) f.file.next();
     }},
};

TEST(KeyedFileRecordCheck, ABitFlippedInARecordIsDamageAtOpenAndAtEveryRead) {
  constexpr int kDamaged = 23;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    {
      SCOPED_TRACE("in the file before open");
      TempDir dir;
      write_marked(shape, dir.path());
      ShapedFile f(shape, dir.path());
      flip_mark_in_file(f.path(), kDamaged);
      f.file.open();
      EXPECT_EQ(f.errors.code(), error::kFileDamaged) << f.errors.text();
      EXPECT_EQ(f.errors.text(), "DATA FILE DAMAGED");
      EXPECT_FALSE(f.file.is_open());
    }
    for (const Read& read : kReads) {
      SCOPED_TRACE(std::string("after open, then ") + read.name);
      TempDir dir;
      write_marked(shape, dir.path());
      ShapedFile f(shape, dir.path());
      f.file.open();
      ASSERT_TRUE(f.errors.ok()) << f.errors.text();
      flip_stored_bit(f.path(), kDamaged, shape.mark_offset + 5);
      read.read(f, kDamaged);
      EXPECT_EQ(f.errors.code(), error::kFileDamaged) << f.errors.text();
      EXPECT_EQ(f.file.pointer(), 0);
      f.file.get(RecordPointer{kDamaged + 1});  // the records around it are still read
      EXPECT_TRUE(f.errors.ok()) << f.errors.text();
      f.file.build();  // the keys cannot tell the true bytes: no rebuild mends it
      EXPECT_EQ(f.errors.code(), error::kFileDamaged) << f.errors.text();
    }
  }
}

TEST(KeyedFileRecordCheck, WritesAndRebuildsKeepTheChecksRight) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    write_marked(shape, dir.path());
    ShapedFile f(shape, dir.path());
    f.file.open();
    f.file.get(RecordPointer{5});
    std::memcpy(f.record.data() + shape.mark_offset, "REWRITE5", 8);
    f.file.put();
    f.file.get(RecordPointer{9});
    f.file.remove();
    f.make(kMarkedRecords + 1);
    f.file.add();  // at pointer 9 again
    ASSERT_TRUE(f.errors.ok()) << f.errors.text();
    f.file.get(RecordPointer{3});
    f.file.remove();
    f.file.compact();
    ASSERT_TRUE(f.errors.ok()) << f.errors.text();
    const auto written = f.all();
    ASSERT_EQ(written.size(), std::size_t{kMarkedRecords - 1});
    f.file.close();

    f.file.open();  // every check agrees with its record
    ASSERT_TRUE(f.errors.ok()) << f.errors.code() << " " << f.errors.text();
    EXPECT_EQ(f.all(), written);
    f.file.close();

    // Both rebuilds (in place, and into a new file) keep the checks.
    for (const char* damage : {"DROP INDEX key_0", "UPDATE record SET k0_0 = 777 WHERE ptr = 2"}) {
      SCOPED_TRACE(damage);
      raw_sql(f.path(), damage);
      f.file.open();
      EXPECT_EQ(f.errors.code(), error::kRebuildKeys) << f.errors.text();
      f.file.build();
      ASSERT_TRUE(f.errors.ok()) << f.errors.code() << " " << f.errors.text();
      f.file.close();
      f.file.open();
      ASSERT_TRUE(f.errors.ok()) << f.errors.code() << " " << f.errors.text();
      EXPECT_EQ(f.all(), written);
      f.file.close();
    }
    flip_mark_in_file(f.path(), 20);
    f.file.open();
    EXPECT_EQ(f.errors.code(), error::kFileDamaged) << f.errors.text();
  }
}

// A file made before records had checks opens, gains them from its bytes as
// they are, and is checked from then on.
TEST(KeyedFileRecordCheck, FileWithoutChecksGainsThemAtOpen) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    write_marked(shape, dir.path());
    ShapedFile f(shape, dir.path());
    f.file.open();
    const auto before = f.all();
    f.file.close();
    raw_sql(f.path(), "ALTER TABLE record DROP COLUMN data_check");

    f.file.open();
    ASSERT_TRUE(f.errors.ok()) << f.errors.code() << " " << f.errors.text();
    EXPECT_EQ(f.all(), before);
    f.make(kMarkedRecords + 1);
    f.file.add();
    EXPECT_TRUE(f.errors.ok()) << f.errors.text();
    f.file.close();
    f.file.open();  // now a file of the checked layout
    ASSERT_TRUE(f.errors.ok()) << f.errors.code() << " " << f.errors.text();
    f.file.close();

    flip_mark_in_file(f.path(), 11);
    f.file.open();
    EXPECT_EQ(f.errors.code(), error::kFileDamaged) << f.errors.text();
  }
}

// A file without checks whose keys are damaged gains its checks too, and the
// rebuild then mends its keys.
TEST(KeyedFileRecordCheck, FileWithoutChecksAndWithDamagedKeysIsRebuilt) {
  TempDir dir;
  write_marked(kShapes[1], dir.path());
  ShapedFile f(kShapes[1], dir.path());
  raw_sql(f.path(), "ALTER TABLE record DROP COLUMN data_check; DROP INDEX key_1");
  f.file.open();
  EXPECT_EQ(f.errors.code(), error::kRebuildKeys) << f.errors.text();
  f.file.build();
  ASSERT_TRUE(f.errors.ok()) << f.errors.code() << " " << f.errors.text();
  EXPECT_EQ(f.all().size(), std::size_t{kMarkedRecords});
  f.file.close();
  flip_mark_in_file(f.path(), 30);
  f.file.open();
  EXPECT_EQ(f.errors.code(), error::kFileDamaged) << f.errors.text();
}

// Mend: in a file without checks, a key column that disagrees with its
// record's bytes cannot tell which of them is right: the record is damaged
// (92), never mended in favour of the bytes, and the file is left as it was,
// byte for byte. Before, the keys were rebuilt from the damaged bytes and the
// record ran on changed (a date of 2020 read as one of 1840).
TEST(KeyedFileRecordCheck, FileWithoutChecksWhoseKeysDisagreeWithTheBytesIsDamaged) {
  const char* const columns[] = {"k0_1", "k1_0", "k0_0"};  // each shape's own number, as a key column
  for (std::size_t i = 0; i < std::size(kShapes); ++i) {
    const Shape& shape = kShapes[i];
    for (bool in_the_bytes : {true, false}) {
      SCOPED_TRACE(std::string(shape.name) + (in_the_bytes ? ": a bit of the bytes" : ": the key column"));
      TempDir dir;
      write_marked(shape, dir.path());
      ShapedFile f(shape, dir.path());
      raw_sql(f.path(), "ALTER TABLE record DROP COLUMN data_check");
      if (in_the_bytes) {
        flip_stored_bit(f.path(), 21, shape.key_offset);
      } else {
        raw_sql(f.path(), (std::string("UPDATE record SET ") + columns[i] + " = 1000 WHERE ptr = 21").c_str());
      }
      const std::string before = bytes_of_file(f.path());
      for (int attempt = 0; attempt < 2; ++attempt) {
        f.file.open();
        EXPECT_EQ(f.errors.code(), error::kFileDamaged) << f.errors.text();
        EXPECT_FALSE(f.file.is_open());
      }
      EXPECT_EQ(bytes_of_file(f.path()), before);
    }
  }
}

// Mend: a write reported done is in the file itself, so that damage to what
// the engine keeps beside it (its journal or write-ahead log) can cost at most
// a write that was never reported. Two adds by another opening (as `kestrel
// queue add` makes them while the station holds the file open); then the
// files as a crash leaves them, with that damage, are opened. Before, they
// opened "whole" with one or both adds gone.
struct BesideDamage {
  const char* name;
  void (*damage)(const std::filesystem::path& beside, const std::string& after_first_add);
};

void PrintTo(const BesideDamage& c, std::ostream* os) { *os << c.name; }

// One bit inverted at `at` (from the end when negative), if the file is that long.
void flip(const std::filesystem::path& p, long at) {
  std::string b = bytes_of_file(p);
  const long i = at < 0 ? static_cast<long>(b.size()) + at : at;
  if (i < 0 || i >= static_cast<long>(b.size())) return;
  b[static_cast<std::size_t>(i)] = static_cast<char>(b[static_cast<std::size_t>(i)] ^ 0x10);
  write_bytes(p, b);
}
void cut(const std::filesystem::path& p, std::size_t to) {
  std::string b = bytes_of_file(p);
  if (b.size() > to) write_bytes(p, b.substr(0, to));
}

class DamageBeside : public ::testing::TestWithParam<BesideDamage> {};

TEST_P(DamageBeside, CostsNoReportedWrite) {
  TempDir dir, crashed;
  const std::filesystem::path beside = dir.path() / "LIST.DAT-wal";
  ErrorState errors;
  QueueRecord rec{};
  KeyedFile station(kQueueFile, rec, errors, dir.path());
  station.create();
  ASSERT_TRUE(errors.ok()) << errors.text();
  std::string after_first_add;
  for (std::int32_t i = 1; i <= 2; ++i) {
    ErrorState e;
    QueueRecord r{};
    KeyedFile adder(kQueueFile, r, e, dir.path());
    adder.open();
    r.DATE = i;
    r.STATUS = 'O';
    r.FILE_NAME = "FILE" + std::to_string(i);
    adder.add();
    ASSERT_TRUE(e.ok()) << e.text();
    adder.close();
    if (i == 1) after_first_add = bytes_of_file(beside);
  }
  // Nothing of the adds is left beside the file, which the station holds open.
  EXPECT_FALSE(std::filesystem::exists(beside));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "LIST.DAT-journal"));
  // The files as they stand while the station runs (its shared memory, which
  // the first opening after a crash makes afresh, left out).
  for (const char* name : {"LIST.DAT", "LIST.DAT-wal", "LIST.DAT-journal"}) {
    if (std::filesystem::exists(dir.path() / name)) std::filesystem::copy_file(dir.path() / name, crashed.path() / name);
  }
  GetParam().damage(crashed.path() / "LIST.DAT-wal", after_first_add);

  KeyedFile reopened(kQueueFile, rec, errors, crashed.path());
  reopened.open();
  ASSERT_TRUE(errors.ok()) << errors.text();
  ASSERT_EQ(reopened.count(), 2);
  for (std::int32_t i = 1; i <= 2; ++i) {
    reopened.get(RecordPointer{i});
    ASSERT_TRUE(errors.ok()) << errors.text();
    EXPECT_EQ(rec.FILE_NAME.clip(), "FILE" + std::to_string(i));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamageBeside,
    ::testing::Values(
        BesideDamage{"None", [](const std::filesystem::path&, const std::string&) {}},
        BesideDamage{"FlipInTheLogHeader", [](const std::filesystem::path& p, const std::string&) { flip(p, 20); }},
        BesideDamage{"FlipInTheFirstFrame", [](const std::filesystem::path& p, const std::string&) { flip(p, 32 + 24 + 100); }},
        BesideDamage{"FlipInTheLastFrame", [](const std::filesystem::path& p, const std::string&) { flip(p, -100); }},
        BesideDamage{"CutToItsHeader", [](const std::filesystem::path& p, const std::string&) { cut(p, 32); }},
        BesideDamage{"CutToHalf",
                     [](const std::filesystem::path& p, const std::string&) { cut(p, bytes_of_file(p).size() / 2); }},
        BesideDamage{"CutByOneByte",
                     [](const std::filesystem::path& p, const std::string&) {
                       const std::size_t n = bytes_of_file(p).size();
                       if (n > 0) cut(p, n - 1);
                     }},
        BesideDamage{"Removed", [](const std::filesystem::path& p, const std::string&) { std::filesystem::remove(p); }},
        BesideDamage{"TheOneOfTheFirstAddPutBack",
                     [](const std::filesystem::path& p, const std::string& old) {
                       if (!old.empty()) write_bytes(p, old);
                     }}),
    [](const ::testing::TestParamInfo<BesideDamage>& p) { return std::string(p.param.name); });

// A file the earlier version left in write-ahead mode, its log holding a
// commit not yet in the file (as a crash of that version leaves it): the
// commit is kept, and the file leaves that mode at its first open.
TEST(KeyedFileCommit, AFileInWriteAheadModeKeepsItsCommitsAndLeavesThatMode) {
  TempDir dir, crashed;
  write_destinations(dir.path() / "DEST.DAT", 3);
  raw_sql(dir.path() / "DEST.DAT", "PRAGMA journal_mode = WAL");
  {
    // A second connection keeps the log from being folded in when the writer closes.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "DEST.DAT").c_str(), &holder), SQLITE_OK);
    sqlite3_exec(holder, "SELECT 1 FROM record", nullptr, nullptr, nullptr);
    {
      ErrorState e;
      DestRecord r{};
      KeyedFile writer(kDestFile, r, e, dir.path());
      writer.open();
      ASSERT_TRUE(e.ok()) << e.text();
      r.DESTINATION = "FOURTH";
      r.ID = 4;
      writer.add();
      ASSERT_TRUE(e.ok()) << e.text();
    }
    for (const char* name : {"DEST.DAT", "DEST.DAT-wal"})
      std::filesystem::copy_file(dir.path() / name, crashed.path() / name);
    sqlite3_close(holder);
  }
  ASSERT_GT(std::filesystem::file_size(crashed.path() / "DEST.DAT-wal"), 32u);  // a frame past its header
  ErrorState errors;
  DestRecord rec{};
  KeyedFile file(kDestFile, rec, errors, crashed.path());
  file.open();
  ASSERT_TRUE(errors.ok()) << errors.text();
  rec.ID = 4;
  file.get(kAlternate);
  EXPECT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(file.count(), 4);
  EXPECT_FALSE(std::filesystem::exists(crashed.path() / "DEST.DAT-wal"));
  file.close();
  const std::string header = bytes_of_file(crashed.path() / "DEST.DAT").substr(18, 2);
  EXPECT_EQ(header, std::string("\x01\x01", 2));  // the rollback journal's file format
}

// Writers in several processes at once, and a reader passing through the
// whole file meanwhile (as `kestrel queue add`s and a `queue list` beside a
// running station): each write waits its turn, none is refused or lost.
TEST(KeyedFileCommit, WritersInSeveralProcessesAndAReaderAllGetTheirTurn) {
  TempDir dir;
  {
    ErrorState errors;
    QueueRecord rec{};
    KeyedFile file(kQueueFile, rec, errors, dir.path());
    file.create();
    ASSERT_TRUE(errors.ok());
  }
  constexpr int kWriters = 8, kAdds = 25;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ErrorState errors;
      QueueRecord rec{};
      KeyedFile file(kQueueFile, rec, errors, dir.path());
      file.open();
      for (int i = 0; i < kAdds && errors.ok(); ++i) {
        file.clear();
        rec.DATE = w;
        rec.TIME = i;
        file.add();
      }
      ::_exit(errors.ok() ? 0 : 1);
    }
    writers.push_back(child);
  }
  ErrorState errors;
  QueueRecord rec{};
  KeyedFile reader(kQueueFile, rec, errors, dir.path());
  reader.open();
  ASSERT_TRUE(errors.ok()) << errors.text();
  int ended = 0;
  while (ended < kWriters) {
    reader.set_to_start(kQueueKey);
    while (!reader.at_end()) {
      reader.next();
      ASSERT_TRUE(errors.ok()) << errors.text();
    }
    int status = 0;
    for (pid_t& child : writers) {
      if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
        ++ended;
      }
    }
  }
  EXPECT_EQ(reader.count(), kWriters * kAdds);
}

TEST(KeyedFileCrash, KilledWriterLosesNoReportedWrite) {
  TempDir dir;
  {
    ErrorState errors;
    QueueRecord rec{};
    KeyedFile file(kQueueFile, rec, errors, dir.path());
    file.create();
    ASSERT_TRUE(errors.ok());
  }
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(acks[0]);
    ErrorState errors;
    QueueRecord rec{};
    KeyedFile file(kQueueFile, rec, errors, dir.path());
    file.open();
    for (std::int32_t i = 1;; ++i) {
      file.clear();
      rec.DATE = i;
      rec.TIME = i * 7;
      rec.FILE_NAME = "FILE" + std::to_string(i);
      file.add();
      if (!errors.ok() || ::write(acks[1], &i, sizeof i) != sizeof i) ::_exit(1);
    }
  }
  ::close(acks[1]);
  std::int32_t done = 0, value = 0;
  while (done < 60 && ::read(acks[0], &value, sizeof value) == sizeof value) done = value;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  while (::read(acks[0], &value, sizeof value) == sizeof value) done = value;  // reported before the kill
  ::close(acks[0]);
  ASSERT_GE(done, 60);

  ErrorState errors;
  QueueRecord rec{};
  KeyedFile file(kQueueFile, rec, errors, dir.path());
  file.open();
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_GE(file.count(), done);
  EXPECT_LE(file.count(), done + 1);  // the add under way may have made it
  for (std::int32_t i = 1; i <= done; ++i) {
    file.get(RecordPointer{i});
    ASSERT_TRUE(errors.ok()) << i;
    EXPECT_EQ(std::int32_t{rec.TIME}, i * 7);
    EXPECT_EQ(rec.FILE_NAME.clip(), "FILE" + std::to_string(i));
  }
  file.add();
  EXPECT_TRUE(errors.ok()) << errors.text();
}

TEST(KeyedFileDefinition, ContradictionsThrowAtConstruction) {
  ErrorState errors;
  DestRecord rec{};
  constexpr std::string_view kUnknown[] = {"DES:NOTHING"};
  const KeyDefinition bad_keys[] = {{"BAD", kUnknown, true, false}};
  const FileDefinition bad_key{"X.DAT", sizeof(DestRecord), kDestFields, bad_keys};
  EXPECT_THROW(KeyedFile(bad_key, rec, errors, "."), std::invalid_argument);
  QueueRecord wrong_size{};
  EXPECT_THROW(KeyedFile(kDestFile, wrong_size, errors, "."), std::invalid_argument);
}

TEST(RecordFields, FixedStringsIntegersAndPackedDecimals) {
  FixedString<6> s{};
  s = "ABCDEFGH";
  EXPECT_EQ(s.view(), "ABCDEF");
  s = "AB";
  EXPECT_EQ(s.view(), "AB    ");
  EXPECT_EQ(s.clip(), "AB");
  EXPECT_TRUE(s == "AB  ");
  EXPECT_FALSE(s == "ABC");

  Int16 n{};
  n = -2;
  EXPECT_EQ(n.bytes[0], std::byte{0xFE});
  EXPECT_EQ(std::int16_t{n}, -2);

  PackedDecimal<3> p{};
  for (std::int64_t v : {0, 1, 2000, 99999, -1234}) {
    p = v;
    EXPECT_EQ(std::int64_t{p}, v);
  }
  p = 1024;
  EXPECT_EQ(p.bytes[0], std::byte{0x01});
  EXPECT_EQ(p.bytes[1], std::byte{0x02});
  EXPECT_EQ(p.bytes[2], std::byte{0x4C});
}

}  // namespace
}  // namespace runtime
