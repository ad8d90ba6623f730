// G_OPENFILES at start-up: missing files are created empty, damaged keys are
// rebuilt, anything else ends the program in the stop box before the main
// menu (so without the exit procedure).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/records.h"
#include "runtime/picture.h"
#include "station_fixture.h"

namespace app_test {
namespace {

namespace k = pc::key;
using data::DES_ALTERNATE;
using data::DES_PRIMARY;

// Prepares data files on disk, runs the whole program over them, then reads the files back to see
// what start-up did. The helpers work on dir_ through KeyedFile objects of their own, local to
// each call, so none of them outlives its helper into a run of the station. Raw SQL does the
// damage that the keyed-file service itself would refuse or repair. Keys and snapshots are queued
// first, run() plays them, and only then are screens, files and outcome compared.
class OpenFilesTest : public StationTest {
 protected:
  // Runs SQL on a data file behind the keyed-file service's back (the
  // damage a crash or a stray tool could leave).
  void damage(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // Opening does not fail for a file that is missing, so a wrong name shows up only when the SQL
    // below finds no such table or index. A failed ASSERT here leaves this helper, not the test
    // that called it.
    ASSERT_EQ(sqlite3_open((dir_ / file).c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // SQLite leaves message null on success, and streaming a null char pointer is not allowed,
    // hence the choice.
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  // The phone is derived from the number, so {"HQ", 1} is stored with 555-1 and destinations()
  // gives it back as "HQ/1/555-1".
  void add_destinations(const std::vector<std::pair<std::string, std::int16_t>>& destinations) {
    data::DestRecord DES{};
    runtime::KeyedFile DEST(data::kDestFile, DES, errors_, dir_);
    DEST.create();
    for (const auto& [name, id] : destinations) {
      DEST.clear();
      DES.DESTINATION = name;
      DES.ID = id;
      DES.PHONE = "555-" + std::to_string(id);
      DEST.add();
      ASSERT_TRUE(errors_.ok()) << errors_.text();
    }
  }

  // The destinations as DEST.DAT holds them in a key's order, or the error.
  std::vector<std::string> destinations(runtime::KeyNumber key) {
    data::DestRecord DES{};
    runtime::KeyedFile DEST(data::kDestFile, DES, errors_, dir_);
    DEST.open();
    // The error comes back as a single element, so a test can compare it like any list: dropped
    // keys give {"error 46"}. Callers that compare two results must first rule out that both are
    // errors.
    if (!errors_.ok()) return {"error " + std::to_string(errors_.code())};
    std::vector<std::string> out;
    DEST.set_to_start(key);
    // The end is tested before each read, so an empty file gives an empty list.
    while (!DEST.at_end()) {
      DEST.next();
      out.push_back(std::string(DES.DESTINATION.clip()) + "/" + std::to_string(DES.ID) + "/" +
                    std::string(DES.PHONE.clip()));
    }
    return out;
  }

  // Gives the record count, or the negated error code when the file does not open, so a missing
  // file cannot pass for an empty one in a comparison with 0.
  template <class Record>
  std::int64_t records_in(const runtime::FileDefinition& definition) {
    Record record{};
    runtime::KeyedFile file(definition, record, errors_, dir_);
    file.open();
    return errors_.ok() ? file.count() : -errors_.code();
  }

  // The program never runs with one of its files closed.
  void expect_station_files_open() {
    EXPECT_TRUE(station().state().LIST.is_open());
    EXPECT_TRUE(station().state().DEST.is_open());
    EXPECT_TRUE(station().state().SETTINGS.is_open());
  }

  // Shared by the helpers and separate from the station's own error state. The dropped-keys test
  // gets error 46 in it and later reads successfully through it, so it relies on a new open
  // replacing the old error.
  runtime::ErrorState errors_;
};

TEST_F(OpenFilesTest, FirstStartCreatesThreeEmptyFilesAndARestartFindsThem) {
  // The snapshot takes its place in the queue ahead of the keys, so it holds the menu as it stood
  // before End was pressed. It has no content to check until run() has returned.
  const auto& menu = snapshot();
  keys({k::End, k::Enter});
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(menu, "Kestrel File Transfer Program"));
  expect_station_files_open();
  EXPECT_EQ(records_in<data::ListRecord>(data::kListFile), 0);
  EXPECT_EQ(records_in<data::DestRecord>(data::kDestFile), 0);
  EXPECT_EQ(records_in<data::SettingsRecord>(data::kSettingsFile), 0);  // no settings record made

  // The second start must find this record again; a start that created its files afresh would
  // leave the list below empty.
  add_destinations({{"HQ", 1}});
  const auto& menu_again = snapshot();
  keys({k::End, k::Enter});
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(menu_again, "Kestrel File Transfer Program"));
  EXPECT_EQ(destinations(DES_PRIMARY), (std::vector<std::string>{"HQ/1/555-1"}));
}

TEST_F(OpenFilesTest, DroppedDestKeysAreRebuiltAndTheRecordsKeepTheirOrder) {
  // BETA and beta are equal in the name key, which ignores case, so the rebuild must also keep the
  // order of equal names. By number the order is 2, 3, 5, 7: BETA, Gamma, beta, alpha.
  add_destinations({{"Gamma", 3}, {"alpha", 7}, {"BETA", 2}, {"beta", 5}});
  const auto by_name = destinations(DES_PRIMARY);
  const auto by_number = destinations(DES_ALTERNATE);
  // An error result has one element, so four prove that the lists to compare with are real;
  // otherwise two equal errors could match at the end.
  ASSERT_EQ(by_name.size(), 4u);
  damage("DEST.DAT", "DROP INDEX key_0; DROP INDEX key_1;");
  // Shows that the damage took effect and that a plain open does not mend it, so the later success
  // is the work of start-up.
  ASSERT_EQ(destinations(DES_PRIMARY), (std::vector<std::string>{"error 46"}));

  const auto& menu = snapshot();
  keys({k::End, k::Enter});
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(menu, "Kestrel File Transfer Program"));
  // row_text counts rows from 0, so 24 is screen row 25, where the rebuilding line must have been
  // wiped.
  EXPECT_EQ(menu.row_text(24), std::string(80, ' '));
  expect_station_files_open();
  EXPECT_EQ(destinations(DES_PRIMARY), by_name);
  EXPECT_EQ(destinations(DES_ALTERNATE), by_number);
}

// A rebuild that cannot finish (two records with one station number) stops
// the program with the rebuilding line still on row 25.
TEST_F(OpenFilesTest, RebuildThatFailsStopsWithTheRebuildingLineShown) {
  add_destinations({{"ALPHA", 1}, {"BETA", 2}});
  // The copy gives ALPHA's station number 1 to both ptr 1 and ptr 3. key_1 has to go first, since
  // it allows no duplicates and would refuse the insert; key_0 can stay because names may repeat.
  damage("DEST.DAT",
         "DROP INDEX key_1; INSERT INTO record(ptr, data, k0_0, k1_0, data_check) "
         "SELECT 3, data, k0_0, k1_0, data_check FROM record WHERE ptr = 1;");
  const auto& box = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run());
  EXPECT_EQ(box.row_text(24), runtime::centre("REBUILDING KEY FILES FOR DEST", 80));
  // attribute_of_span counts from 1 while row_text above counts from 0: both look at the same row.
  EXPECT_EQ(attribute_of_span(box, 25, 1, 80), colour(runtime::kBlack, runtime::kLightGrey));
  EXPECT_TRUE(shows(box, "Cannot Open DEST - Error: CREATES DUPLICATE KEY"));
  EXPECT_TRUE(shows(box, "Press Esc to quit program, Enter to continue"));
  EXPECT_EQ(station().modem_driver().closep_runs(), 0);
  // DEST is opened before SETTINGS, so a stop at DEST means SETTINGS.DAT was never created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "SETTINGS.DAT"));
  EXPECT_EQ(outcome(), runtime::ProgramOutcome::CouldNotGoOn);
}

// A DEST.DAT of 100 destinations at `p`, closed, for damage done to it.
void make_destinations(const std::filesystem::path& p) {
  runtime::ErrorState errors;
  data::DestRecord DES{};
  const std::string name = p.string();
  runtime::FileDefinition dest = data::kDestFile;
  dest.file_name = name;
  runtime::KeyedFile file(dest, DES, errors, p.parent_path());
  file.create();
  // The table must fill more than one page, or the case that moves its root to the highest page
  // would change nothing.
  for (std::int16_t id = 1; id <= 100; ++id) {
    DES.DESTINATION = "STATION" + std::to_string(id);
    DES.ID = id;
    file.add();
  }
}

void raw_sql(const std::filesystem::path& p, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  // EXPECT lets the function go on to the close after failed SQL, and the error text is read while
  // the handle is still open.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

struct BadFile {
  // Becomes part of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::function<void(const std::filesystem::path&)> make;  // makes DEST.DAT in the directory
  const char* error_text;
};

// GoogleTest calls this to print the parameter in its messages, instead of dumping the bytes of
// the struct.
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class FileThatCannotBeOpened : public OpenFilesTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(FileThatCannotBeOpened, EndsInTheStopBoxWhichOnlyEscLeaves) {
  GetParam().make(dir_ / "DEST.DAT");
  const std::string message = std::string("Cannot Open DEST - Error: ") + GetParam().error_text;
  const auto& box = snapshot();
  key(k::Enter);
  // The box is caught three times: at first, after one Enter and after three. Each time the same
  // message must stand and the main menu must not have appeared.
  const auto& again = snapshot();
  keys({k::Enter, k::Enter});
  const auto& still = snapshot();
  key(k::Esc);
  ASSERT_TRUE(run());
  for (const pc::VideoMemory* screen : {&box, &again, &still}) {
    EXPECT_TRUE(shows(*screen, message)) << screen->row_text(11);
    EXPECT_FALSE(shows(*screen, "Kestrel File Transfer Program"));
  }
  // The line still says OPENING; had a rebuild begun, it would read REBUILDING KEY FILES FOR DEST.
  EXPECT_EQ(box.row_text(24), runtime::centre("OPENING FILE: DEST", 80));
  EXPECT_EQ(station().modem_driver().closep_runs(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "LIST.DAT"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "SETTINGS.DAT"));
  EXPECT_EQ(outcome(), runtime::ProgramOutcome::CouldNotGoOn);
}

INSTANTIATE_TEST_SUITE_P(
    Dest, FileThatCannotBeOpened,
    ::testing::Values(
        BadFile{"Directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
                "IS A DIRECTORY"},
        BadFile{"NotADataFile",
                [](const std::filesystem::path& p) {
                  std::ofstream(p, std::ios::binary) << std::string(4096, 'x');
                },
                "NOT A DATA FILE"},
        // Damage to the records is never taken for damage to the keys.
        BadFile{"RecordTableRootMoved",
                [](const std::filesystem::path& p) {
                  make_destinations(p);
                  // SQLite refuses changes to its schema table unless writable_schema is on. The
                  // new root is a page of the same table, so the number is a real page but the
                  // tree no longer starts where it should.
                  raw_sql(p,
                          "PRAGMA writable_schema = ON;"
                          "UPDATE sqlite_schema SET rootpage = (SELECT max(pageno) FROM dbstat WHERE name = 'record')"
                          " WHERE name = 'record'");
                },
                "DATA FILE DAMAGED"},
        BadFile{"HeaderForReadingOnly",
                [](const std::filesystem::path& p) {
                  make_destinations(p);
                  // Opening for both in and out keeps the contents; out alone would truncate the
                  // file.
                  std::fstream io(p, std::ios::in | std::ios::out | std::ios::binary);
                  // Byte 18 of an SQLite header is the write version. A value above 2, with the
                  // read version in byte 19 left alone, makes the file readable but not writable.
                  io.seekp(18);
                  io.put('\x03');
                },
                "DATA FILE DAMAGED"},
        BadFile{"LinkIntoADirectoryNotThere",
                [](const std::filesystem::path& p) {
                  // The link exists but its target does not, and this must not be treated as a
                  // missing file to be created empty.
                  std::filesystem::create_symlink(p.parent_path() / "share not mounted" / "DEST.DAT", p);
                },
                "FILE NOT FOUND"},
        BadFile{"FileOfAnotherLayout",
                [](const std::filesystem::path& p) {
                  // A sound data file, but with the fields and keys of LIST under DEST's name, so
                  // only a check of the layout can refuse it.
                  runtime::ErrorState errors;
                  data::ListRecord LIS{};
                  const std::string name = p.string();
                  runtime::FileDefinition list_as_dest = data::kListFile;
                  list_as_dest.file_name = name;
                  runtime::KeyedFile file(list_as_dest, LIS, errors, p.parent_path());
                  file.create();
                },
                "NOT A DATA FILE"}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

// A reception cut short (the station stopped in the middle of it) leaves
// its partial file in the receive directory under the one partial name; the
// next start removes that file and nothing else. The receive directory is a
// prefix: "IN/" is the folder IN, "IN" puts names after the letters IN, blank
// is the station's directory.
struct PartialCase {
  const char* name;
  std::string recvdir;
  std::string partial;             // what the start removes
  std::vector<std::string> kept;   // what it leaves
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

class PartialReception : public OpenFilesTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialReception, IsRemovedAtTheNextStart) {
  const PartialCase& c = GetParam();
  {
    // The inner block ends the life of this SETTINGS object before the station opens the same
    // file.
    data::SettingsRecord SET{};
    runtime::KeyedFile SETTINGS(data::kSettingsFile, SET, errors_, dir_);
    SETTINGS.create();
    SETTINGS.clear();
    SET.R_NUM = 1;
    SET.RECVDIR = c.recvdir;
    SETTINGS.add();
    ASSERT_TRUE(errors_.ok()) << errors_.text();
  }
  // Needed in every case, since the cases without a folder as receive directory also keep a file
  // in IN.
  std::filesystem::create_directories(dir_ / "IN");
  for (const std::string& name : c.kept) write_file(name, "kept");
  write_file(c.partial, "partial");
  keys({k::End, k::Enter});
  ASSERT_TRUE(run());
  EXPECT_FALSE(std::filesystem::exists(dir_ / c.partial));
  for (const std::string& name : c.kept) EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << name;
}

// Each case also keeps files with the partial name in places another reading of the prefix would
// reach. With "IN" the start removes INKESTREL-PARTIAL.TMP, while IN/KESTREL-PARTIAL.TMP and
// KESTREL-PARTIAL.TMP must survive.
INSTANTIATE_TEST_SUITE_P(
    ReceiveDirectories, PartialReception,
    ::testing::Values(PartialCase{"Folder", "IN/", "IN/KESTREL-PARTIAL.TMP",
                                  {"IN/report.txt", "KESTREL-PARTIAL.TMP", "INKESTREL-PARTIAL.TMP"}},
                      PartialCase{"Prefix", "IN", "INKESTREL-PARTIAL.TMP",
                                  {"IN/KESTREL-PARTIAL.TMP", "INreport.txt", "KESTREL-PARTIAL.TMP"}},
                      PartialCase{"Blank", "", "KESTREL-PARTIAL.TMP", {"IN/KESTREL-PARTIAL.TMP", "report.txt"}}),
    [](const ::testing::TestParamInfo<PartialCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace app_test
