// kestrel queue add / queue list / dest list on a station's data files: what
// an add writes, every refusal writing nothing, the lists in text and JSON,
// and a queue scan of another KeyedFile on the same file (as a running
// station's) seeing an add made meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/queue_commands.h"
#include "data/records.h"
#include "runtime/error_state.h"
#include "runtime/keyed_file.h"
#include "runtime/picture.h"
#include "support/test_directory.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using data::LIS_KEY;

std::int32_t day(const char* mm_dd_yyyy) {
  return static_cast<std::int32_t>(*runtime::parse(mm_dd_yyyy, runtime::Picture::date()));
}
std::int32_t time_of(const char* hh_mm) {
  return static_cast<std::int32_t>(*runtime::parse(hh_mm, runtime::Picture::time()));
}

const app::StationMoment kNow{day("12/21/2026"), time_of("02:15")};

class QueueCommandsTest : public ::testing::Test {
 protected:
  QueueCommandsTest() {
    // Short: an absolute name of a file in it must stay within 64 characters.
    dir_ = test_support::short_test_directory("kq");
    std::ofstream(dir_ / "report.txt") << "quarterly figures\n";
    data::ListRecord LIS{};
    runtime::KeyedFile(data::kListFile, LIS, errors_, dir_).create();
    data::DestRecord DES{};
    runtime::KeyedFile DEST(data::kDestFile, DES, errors_, dir_);
    DEST.create();
    struct Dest {
      const char* name;
      std::int16_t id;
    };
    // "Twin" twice (the name key ignores case); "BIG" with an ID no queue entry can hold.
    for (const Dest& d : {Dest{"BASE", 3}, Dest{"Twin", 4}, Dest{"TWIN", 5}, Dest{"BIG", 300}, Dest{"ANNEX", 7}}) {
      DEST.clear();
      DES.DESTINATION = d.name;
      DES.ID = d.id;
      DES.PHONE = "555-" + std::to_string(d.id);
      DES.BAUD = "2400";
      DES.RETRY = 3;
      DEST.add();
    }
    EXPECT_TRUE(errors_.ok()) << errors_.text();
  }
  ~QueueCommandsTest() override { fs::remove_all(dir_); }

  int add(const std::string& file, const std::string& to, std::optional<std::string> at = std::nullopt) {
    out_.str("");
    err_.str("");
    return app::queue_add(dir_, {file, to, std::move(at)}, kNow, out_, err_);
  }

  // The queue as a station's queue scan reads it: LIS_KEY order from the start.
  std::vector<data::ListRecord> scan(runtime::KeyedFile& LIST, data::ListRecord& LIS) {
    std::vector<data::ListRecord> entries;
    LIST.set_to_start(LIS_KEY);
    while (!LIST.at_end()) {
      LIST.next();
      if (!errors_.ok()) break;
      entries.push_back(LIS);
    }
    return entries;
  }
  std::vector<data::ListRecord> queue() {
    data::ListRecord LIS{};
    runtime::KeyedFile LIST(data::kListFile, LIS, errors_, dir_);
    LIST.open();
    return scan(LIST, LIS);
  }

  fs::path dir_;
  runtime::ErrorState errors_;
  std::ostringstream out_, err_;
};

TEST_F(QueueCommandsTest, AnAddWritesTheEntryAsTheSendQueueFormWould) {
  ASSERT_EQ(add("report.txt", "base", "2026-12-24 18:30"), 0) << err_.str();
  ASSERT_EQ(add((dir_ / "report.txt").string(), "7"), 0) << err_.str();  // by ID, due now
  EXPECT_EQ(err_.str(), "");
  EXPECT_NE(out_.str().find("for ANNEX (ID 7)"), std::string::npos) << out_.str();

  const auto entries = queue();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].DATE, kNow.day);
  EXPECT_EQ(entries[0].TIME, kNow.time);
  EXPECT_EQ(entries[0].DEST, 7);
  EXPECT_EQ(entries[0].FILE_NAME.clip(), (dir_ / "report.txt").string());
  EXPECT_EQ(entries[1].DATE, day("12/24/2026"));
  EXPECT_EQ(entries[1].TIME, time_of("18:30"));
  EXPECT_EQ(entries[1].DEST, 3);
  EXPECT_EQ(entries[1].STATUS.clip(), "O");
  EXPECT_EQ(entries[1].FILE_NAME.clip(), "report.txt");  // stored as given, opened from the station's directory
}

TEST_F(QueueCommandsTest, RefusalsSayWhyAndWriteNothing) {
  struct Case {
    std::string file, to;
    std::optional<std::string> at;
    std::string told;
  };
  const std::string long_name = std::string(61, 'x') + ".txt";  // 65 characters
  std::ofstream(dir_ / long_name) << "x";
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "sub");
  const std::vector<Case> cases = {
      {"report.txt", "NOBODY", {}, "no destination \"NOBODY\" in DEST.DAT"},
      {"report.txt", "twin", {}, "2 destinations are named \"twin\": ID 4 (555-4), ID 5 (555-5); name one by its ID"},
      {"report.txt", "BIG", {}, "destination \"BIG\" has ID 300, outside 0 to 255"},
      {"report.txt", "300", {}, "destination ID 300 is outside 0 to 255"},
      {"report.txt", "99", {}, "no destination \"99\" in DEST.DAT"},
      {"missing.txt", "BASE", {}, "the station cannot open " + (dir_ / "missing.txt").string() + ": FILE NOT FOUND"},
      // Mend: what is no regular file is refused at once (a FIFO blocked the command for ever).
      {"fifo", "BASE", {}, "the station cannot open " + (dir_ / "fifo").string() + ": FILE NOT FOUND"},
      {"/dev/null", "BASE", {}, "the station cannot open /dev/null: FILE NOT FOUND"},
      {"sub", "BASE", {}, "the station cannot open " + (dir_ / "sub").string() + ": ACCESS DENIED"},
      {long_name, "BASE", {}, "the file name is 65 characters long; the station opens at most 64"},
      {"report.txt", "BASE", "2036-01-01 00:00", "--at \"2036-01-01 00:00\" is not a date and time"},
      {"report.txt", "BASE", "2026-02-30 10:00", "is not a date and time"},
      {"report.txt", "BASE", "2026-12-24 24:00", "is not a date and time"},
      {"report.txt", "BASE", "24.12.2026", "is not a date and time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " --to " + c.to);
    EXPECT_EQ(add(c.file, c.to, c.at), 1);
    EXPECT_NE(err_.str().find(c.told), std::string::npos) << err_.str();
    EXPECT_EQ(err_.str().rfind("kestrel: ", 0), 0u) << err_.str();
    EXPECT_EQ(out_.str(), "");
  }
  EXPECT_TRUE(queue().empty());
}

TEST_F(QueueCommandsTest, ADirectoryWithoutDataFilesIsRefusedAndLeftAsItIs) {
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  std::ostringstream out, err;
  EXPECT_EQ(app::queue_add(empty, {"../report.txt", "BASE", {}}, kNow, out, err), 1);
  EXPECT_NE(err.str().find("FILE NOT FOUND (no station has run in this directory)"), std::string::npos) << err.str();
  EXPECT_EQ(app::queue_list(empty, app::ListFormat::kText, out, err), 1);
  EXPECT_EQ(app::dest_list(empty, app::ListFormat::kJson, out, err), 1);
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(QueueCommandsTest, ListsInTextAndJson) {
  ASSERT_EQ(add("report.txt", "BASE", "2026-12-24 18:30"), 0) << err_.str();
  std::ostringstream out, err;
  ASSERT_EQ(app::queue_list(dir_, app::ListFormat::kText, out, err), 0) << err.str();
  EXPECT_EQ(out.str(),
            "RECORD DATE       TIME  S DEST DESTINATION          FILE\n"
            "     1 2026-12-24 18:30 O    3 BASE                 report.txt\n");

  out.str("");
  ASSERT_EQ(app::queue_list(dir_, app::ListFormat::kJson, out, err), 0) << err.str();
  EXPECT_EQ(nlohmann::json::parse(out.str()),
            nlohmann::json::parse(R"([{"record": 1, "date": "2026-12-24", "time": "18:30", "status": "O",
                                       "dest": 3, "destination": "BASE", "file": "report.txt"}])"));

  out.str("");
  ASSERT_EQ(app::dest_list(dir_, app::ListFormat::kJson, out, err), 0) << err.str();
  const auto dests = nlohmann::json::parse(out.str());
  ASSERT_EQ(dests.size(), 5u);
  std::vector<std::string> names;
  for (const auto& d : dests) names.push_back(d["destination"].get<std::string>() + "/" + std::to_string(d["id"].get<int>()));
  EXPECT_EQ(names, (std::vector<std::string>{"ANNEX/7", "BASE/3", "BIG/300", "Twin/4", "TWIN/5"}));
  EXPECT_EQ(dests[1], nlohmann::json::parse(
                          R"({"id": 3, "destination": "BASE", "phone": "555-3", "baud": "2400", "errors": 0, "retry": 3})"));

  // Written one entry at a time, laid out as the whole array dumped at once.
  EXPECT_EQ(out.str(), dests.dump(2) + "\n");

  out.str("");
  ASSERT_EQ(app::dest_list(dir_, app::ListFormat::kText, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("    3 BASE                 555-3                2400      0     3\n"), std::string::npos)
      << out.str();
}

TEST_F(QueueCommandsTest, JsonListingsAreWrittenAsOneArrayWouldBe) {
  std::ostringstream out, err;
  ASSERT_EQ(app::queue_list(dir_, app::ListFormat::kJson, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "[]\n");
  for (const char* at : {"2026-12-24 18:30", "2026-12-25 08:00", "2026-12-26 09:15"})
    ASSERT_EQ(add("report.txt", "BASE", at), 0) << err_.str();
  out.str("");
  ASSERT_EQ(app::queue_list(dir_, app::ListFormat::kJson, out, err), 0) << err.str();
  const auto entries = nlohmann::json::parse(out.str());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(out.str(), entries.dump(2) + "\n");
}

// The station's LIST stays open for its whole run; its queue scan starts
// from the start of LIS_KEY order each time. What another process adds in
// between must be in the next scan, whatever this object read before.
TEST_F(QueueCommandsTest, TheStationsNextQueueScanSeesAnotherWritersAdd) {
  data::ListRecord LIS{};
  runtime::ErrorState station_errors;
  runtime::KeyedFile LIST(data::kListFile, LIS, station_errors, dir_);
  LIST.open();
  ASSERT_TRUE(station_errors.ok());
  ASSERT_EQ(add("report.txt", "BASE", "2026-12-24 18:30"), 0) << err_.str();
  EXPECT_EQ(scan(LIST, LIS).size(), 1u);

  // A scan broken off halfway, its read-ahead batch holding what was there.
  ASSERT_EQ(add("report.txt", "ANNEX", "2026-12-25 08:00"), 0) << err_.str();
  LIST.set_to_start(LIS_KEY);
  LIST.next();
  ASSERT_TRUE(station_errors.ok());
  ASSERT_EQ(add("report.txt", "BASE", "2026-12-20 09:00"), 0) << err_.str();

  const auto entries = scan(LIST, LIS);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].DATE, day("12/20/2026"));
  EXPECT_EQ(entries[2].DEST, 7);
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// A name outside ASCII: UTF-8 on the shell's side and on disk, code page 437
// in the record, and valid UTF-8 again in every listing.
TEST_F(QueueCommandsTest, NamesOutsideAsciiAreCodePage437InsideAndUtf8Outside) {
  std::ofstream(dir_ / "caf\xC3\xA9.txt") << "menu\n";
  ASSERT_EQ(add("caf\xC3\xA9.txt", "BASE"), 0) << err_.str();
  data::ListRecord LIS{};
  runtime::ErrorState errors;
  runtime::KeyedFile LIST(data::kListFile, LIS, errors, dir_);
  LIST.open();
  LIST.get(runtime::RecordPointer{1});
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(LIS.FILE_NAME.clip(), "caf\x82.txt");

  std::ostringstream out, err;
  ASSERT_EQ(app::queue_list(dir_, app::ListFormat::kText, out, err), 0) << err.str();
  EXPECT_NE(out.str().find(" caf\xC3\xA9.txt\n"), std::string::npos) << out.str();
  out.str("");
  ASSERT_EQ(app::queue_list(dir_, app::ListFormat::kJson, out, err), 0) << err.str();
  EXPECT_EQ(nlohmann::json::parse(out.str())[0]["file"], "caf\xC3\xA9.txt");

  EXPECT_EQ(add("\xE2\x82\xAC.txt", "BASE"), 1);
  EXPECT_NE(err_.str().find("(U+20AC) has no code page 437 form"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace app_test
