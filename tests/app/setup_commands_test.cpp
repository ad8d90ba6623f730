// kestrel settings / dest add|set|remove / queue remove|retry / apply on a
// station's data files: what each writes, every refusal writing nothing (the
// data files byte for byte the same) and saying which field and why, apply
// twice changing nothing the second time, --dry-run writing nothing, and the
// settings shown as a station file that applies as it stands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/setup_commands.h"
#include "data/records.h"
#include "runtime/error_state.h"
#include "runtime/keyed_file.h"
#include "support/test_directory.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Runs the setup commands in process against a temporary station directory and compares their exit
// codes, output text and stored data. The fixture seeds that directory with one destination, three
// queue entries and no settings record, and each test starts from this state. A command goes
// through run(), which keeps its output in out_ and err_, while settings(), dests() and statuses()
// read the result back through the list commands' JSON, and files() takes the raw bytes. Tests
// that need settings or the SOUTH and WEST destinations have to apply the station file first.
constexpr const char* kStationFile = R"([settings]
PORT = "1"
BAUD = "2400"
DIALPREFIX = "DT"
CALLBACK = "N"
INITSTRING = "AT&F E0 S0=1"
RECVDIR = "IN/"
STATION_ID = "NORTH"
SEND_SIZE = 1024

[[dest]]
DESTINATION = "SOUTH"
ID = 2
PHONE = "5552000"
RETRY = 3

[[dest]]
DESTINATION = "WEST"
ID = 4
PHONE = "5554000"
BAUD = "1200"
RETRY = 5
)";

// Holds one station directory per test, so commands that add, remove or renumber nothing in one
// test leave the next untouched. dir_ is assigned first in the constructor because every data file
// and station file path is built on it.
class SetupCommandsTest : public ::testing::Test {
 protected:
  SetupCommandsTest() {
    dir_ = test_support::short_test_directory("ks");
    runtime::ErrorState errors;
    data::SettingsRecord SET{};
    // Creates the file without adding a record, which is why settings() gives null until a command
    // stores the settings.
    runtime::KeyedFile(data::kSettingsFile, SET, errors, dir_).create();
    data::ListRecord LIS{};
    runtime::KeyedFile LIST(data::kListFile, LIS, errors, dir_);
    LIST.create();
    data::DestRecord DES{};
    runtime::KeyedFile DEST(data::kDestFile, DES, errors, dir_);
    DEST.create();
    DES.DESTINATION = "BASE";
    DES.ID = 3;
    DES.PHONE = "555-3";
    DES.BAUD = "2400";
    // Starts above 0 so that the retry test can see the count being cleared.
    DES.ERR_CNT = 4;
    DES.RETRY = 3;
    DEST.add();
    // The order of adding gives the record numbers the queue commands take: 1 is "O" (waiting), 2
    // is "E" and 3 is "S" (sent). All three point at destination 3, BASE.
    for (const char* status : {"O", "E", "S"}) {
      LIST.clear();
      LIS.DEST = 3;
      LIS.STATUS = status;
      LIS.FILE_NAME = std::string("file-") + status;
      LIST.add();
    }
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and GoogleTest does
    // not allow that in a constructor.
    EXPECT_TRUE(errors.ok()) << errors.text();
    write("north.toml", kStationFile);
  }
  ~SetupCommandsTest() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // command reads it. An existing file of that name is replaced.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Empties both streams first, so out_ and err_ hold the text of the last command alone. A test
  // that needs earlier output must check or save it before the next run() or apply().
  int run(const std::function<int(std::ostream&, std::ostream&)>& command) {
    out_.str("");
    err_.str("");
    return command(out_, err_);
  }
  int apply(const std::string& file, bool dry_run = false) {
    return run([&](std::ostream& o, std::ostream& e) { return app::apply(dir_, dir_ / file, dry_run, o, e); });
  }
  // Uses its own streams, leaving out_ and err_ as the last command left them. A failing show
  // becomes JSON null and not a test failure, because having no record yet is a state the tests
  // check for.
  nlohmann::json settings() {
    std::ostringstream out, err;
    if (app::settings_show(dir_, app::ListFormat::kJson, out, err) != 0) return nullptr;
    return nlohmann::json::parse(out.str());
  }
  // Lists the destinations in name order, not by ID, so an index into the result depends on the
  // names: with BASE and EAST stored, EAST is [1]. If the list fails, the EXPECT reports its error
  // text.
  nlohmann::json dests() {
    std::ostringstream out, err;
    EXPECT_EQ(app::dest_list(dir_, app::ListFormat::kJson, out, err), 0) << err.str();
    return nlohmann::json::parse(out.str());
  }
  // Joins one status letter per queue entry in list order; the seeded queue reads "OES".
  std::string statuses() {
    std::ostringstream out, err;
    EXPECT_EQ(app::queue_list(dir_, app::ListFormat::kJson, out, err), 0) << err.str();
    std::string s;
    for (const auto& e : nlohmann::json::parse(out.str())) s += e["status"].get<std::string>();
    return s;
  }
  // The data files' bytes, for "nothing was written".
  std::string files() {
    // Only the three data files count. Station files written by a test lie in the same directory
    // but do not alter the result, and a data file that cannot be opened adds nothing to it.
    std::string all;
    for (const char* name : {"SETTINGS.DAT", "DEST.DAT", "LIST.DAT"}) {
      std::ifstream in(dir_ / name, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  fs::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(SetupCommandsTest, SettingsAndDestinationsAreSetFieldByField) {
  EXPECT_EQ(settings(), nullptr);  // no record yet: show says so
  // "callback" in lower case sets CALLBACK: field names are matched without regard to case.
  ASSERT_EQ(run([&](auto& o, auto& e) {
              return app::settings_set(dir_, Args{"BAUD=1200", "callback=N", "STATION_ID=NORTH", "SEND_SIZE=512"},
                                       o, e);
            }),
            0)
      << err_.str();
  // A new record takes the form's first menu items for the fields not given.
  EXPECT_EQ(settings(), nlohmann::json::parse(R"({"PORT": "1", "BAUD": "1200", "DIALPREFIX": "DT", "CALLBACK": "N",
      "INITSTRING": "", "RECVDIR": "", "STATION_ID": "NORTH", "SEND_SIZE": 512})"));

  ASSERT_EQ(run([&](auto& o, auto& e) { return app::dest_add(dir_, Args{"DESTINATION=EAST", "PHONE=555-4"}, o, e); }),
            0)
      << err_.str();
  EXPECT_EQ(out_.str(), "dest 4 EAST: added\n");  // the next ID after the highest, as the form numbers it
  ASSERT_EQ(run([&](auto& o, auto& e) { return app::dest_set(dir_, "4", Args{"BAUD=300", "RETRY=9"}, o, e); }), 0)
      << err_.str();
  // Only the fields given are listed, texts in quotes and numbers bare. The old values show what
  // dest_add filled in by itself: BAUD "2400" and RETRY 0.
  EXPECT_EQ(out_.str(), "dest 4 EAST: BAUD \"2400\" -> \"300\", RETRY 0 -> 9\n");
  EXPECT_EQ(dests()[1], nlohmann::json::parse(  // in name order, after BASE
                            R"({"id": 4, "destination": "EAST", "phone": "555-4", "baud": "300", "errors": 0, "retry": 9})"));
  ASSERT_EQ(run([&](auto& o, auto& e) { return app::dest_remove(dir_, "4", o, e); }), 0) << err_.str();
  EXPECT_EQ(dests().size(), 1u);
}

TEST_F(SetupCommandsTest, ARefusedCommandWritesNothingAndSaysWhichFieldAndWhy) {
  // The cases rely on this station: settings present, SOUTH as 2 and WEST as 4. BASE is gone after
  // it, yet its queue entries remain, so entry 3 can still be refused as sent.
  ASSERT_EQ(apply("north.toml"), 0) << err_.str();
  struct Case {
    const char* what;
    std::function<int(std::ostream&, std::ostream&)> command;
    // A part of the expected error text, looked for anywhere in err_.
    const char* told;
  };
  // A local copy the lambdas can capture by value, which a member such as dir_ does not allow by
  // its plain name.
  const fs::path d = dir_;
  // The range cases sit one past the limit: 2001 for 2000, 21 characters for 20, 256 for 255 and
  // 10 for 9. In the second case PORT=2 is acceptable and comes first, so the byte comparison
  // shows that fields are not stored one at a time before the rest are checked.
  const std::vector<Case> cases = {
      {"baud not offered", [d](auto& o, auto& e) { return app::settings_set(d, Args{"BAUD=9600"}, o, e); },
       "settings: BAUD: \"9600\" is not one of 2400, 1200 or 300"},
      {"a good field before a bad one", [d](auto& o, auto& e) { return app::settings_set(d, Args{"PORT=2", "CALLBACK=X"}, o, e); },
       "CALLBACK: \"X\" is not one of Y or N"},
      {"send size", [d](auto& o, auto& e) { return app::settings_set(d, Args{"SEND_SIZE=2001"}, o, e); },
       "SEND_SIZE: 2001 is outside 1 to 2000"},
      {"not a number", [d](auto& o, auto& e) { return app::settings_set(d, Args{"SEND_SIZE=12k"}, o, e); },
       "SEND_SIZE: \"12k\" is not a whole number"},
      {"text too long", [d](auto& o, auto& e) { return app::settings_set(d, Args{"STATION_ID=" + std::string(21, 'X')}, o, e); },
       "STATION_ID: longer than the field's 20 characters"},
      {"unknown field", [d](auto& o, auto& e) { return app::settings_set(d, Args{"SPEED=2400"}, o, e); }, "no field SPEED"},
      {"no FIELD=VALUE", [d](auto& o, auto& e) { return app::settings_set(d, Args{"BAUD"}, o, e); }, "is no FIELD=VALUE"},
      {"ID out of range", [d](auto& o, auto& e) { return app::dest_add(d, Args{"DESTINATION=X", "ID=256"}, o, e); },
       "ID: 256 is outside 0 to 255"},
      {"ID taken", [d](auto& o, auto& e) { return app::dest_add(d, Args{"DESTINATION=X", "ID=2"}, o, e); },
       "dest 2 SOUTH has that ID already"},
      {"name taken, case ignored", [d](auto& o, auto& e) { return app::dest_add(d, Args{"DESTINATION=south"}, o, e); },
       "\"south\" is the name of dest 2"},
      {"no name", [d](auto& o, auto& e) { return app::dest_add(d, Args{"PHONE=1"}, o, e); }, "a destination needs a name"},
      {"retry is one digit", [d](auto& o, auto& e) { return app::dest_set(d, "2", Args{"RETRY=10"}, o, e); },
       "RETRY: 10 is outside 0 to 9"},
      {"renamed onto another", [d](auto& o, auto& e) { return app::dest_set(d, "4", Args{"DESTINATION=South"}, o, e); },
       "is the name of dest 2"},
      {"an ID is kept", [d](auto& o, auto& e) { return app::dest_set(d, "2", Args{"ID=9"}, o, e); }, "keeps its ID"},
      {"no such destination", [d](auto& o, auto& e) { return app::dest_remove(d, "9", o, e); }, "no destination with ID 9"},
      {"sent entries are not retried", [d](auto& o, auto& e) { return app::queue_retry(d, "3", o, e); }, "was sent"},
      {"no such entry", [d](auto& o, auto& e) { return app::queue_remove(d, "9", o, e); }, "no queue entry 9"},
      {"no record number", [d](auto& o, auto& e) { return app::queue_remove(d, "one", o, e); }, "is no record number"},
  };
  // Taken after the apply, since that is the state each refusal must leave alone.
  const std::string before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.command), 1);
    EXPECT_NE(err_.str().find(c.told), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(files(), before);
  }
}

TEST_F(SetupCommandsTest, ApplyMakesTheStationWhatTheFileSaysOnce) {
  const std::string before = files();
  ASSERT_EQ(apply("north.toml", /*dry_run=*/true), 0) << err_.str();
  // Additions come before removals. BASE goes because the file has no [[dest]] with ID 3.
  EXPECT_EQ(out_.str(),
            "would change settings: added\n"
            "would change dest 2 SOUTH: added\n"
            "would change dest 4 WEST: added\n"
            "would change dest 3 BASE: removed\n");
  EXPECT_EQ(files(), before);

  ASSERT_EQ(apply("north.toml"), 0) << err_.str();
  EXPECT_EQ(settings()["STATION_ID"], "NORTH");
  const auto d = dests();
  ASSERT_EQ(d.size(), 2u);
  // SOUTH has no BAUD in the station file and gets "2400", while WEST keeps the "1200" it gives.
  EXPECT_EQ(d[0], nlohmann::json::parse(
                      R"({"id": 2, "destination": "SOUTH", "phone": "5552000", "baud": "2400", "errors": 0, "retry": 3})"));
  EXPECT_EQ(d[1]["baud"], "1200");

  const std::string applied = files();
  ASSERT_EQ(apply("north.toml"), 0) << err_.str();
  EXPECT_EQ(out_.str(), "nothing to change\n");
  EXPECT_EQ(files(), applied);

  // A count of failed calls is the station's: a file that leaves it out keeps it.
  ASSERT_EQ(run([&](auto& o, auto& e) { return app::dest_set(dir_, "2", Args{"ERR_CNT=2", "PHONE=1"}, o, e); }), 0);
  // Of the two fields just altered, the file names only PHONE, so that is the one change reported
  // and ERR_CNT stays 2, not 0.
  ASSERT_EQ(apply("north.toml"), 0) << err_.str();
  EXPECT_EQ(out_.str(), "dest 2 SOUTH: PHONE \"1\" -> \"5552000\"\n");
  EXPECT_EQ(dests()[0]["errors"], 2);
}

TEST_F(SetupCommandsTest, ABadStationFileIsRefusedWithItsLineAndWritesNothing) {
  struct Case {
    const char* text;
    const char* told;
  };
  // The line told is that of the offending key, or of the table's header when a key is missing. In
  // the repeated ID case the second "ID = 1" is the sixth line, and dest[1] counts from 0. Types
  // are not converted: BAUD needs a quoted text and SEND_SIZE a bare number.
  const Case cases[] = {
      {"[settings]\nBAUD = 2400\n", "bad.toml:2: settings.BAUD: expected a string"},
      {"[settings]\nSEND_SIZE = \"1024\"\n", "bad.toml:2: settings.SEND_SIZE: expected an integer"},
      {"[settings]\nR_NUM = 2\n", "bad.toml:2: settings.R_NUM: unknown field"},
      {"[station]\n", "bad.toml:1: station: unknown key"},
      {"[[dest]]\nDESTINATION = \"A\"\n", "bad.toml:1: dest[0].ID: missing"},
      {"[[dest]]\nDESTINATION = \"A\"\nID = 1\n[[dest]]\nDESTINATION = \"B\"\nID = 1\n",
       "bad.toml:6: dest[1].ID: the ID 1 is used twice (also by dest[0])"},
      {"[[dest]]\nDESTINATION = \"A\"\nID = 1\n[[dest]]\nDESTINATION = \"a\"\nID = 2\n", "\"a\" is the name of dest 1"},
      {"[[dest]]\nDESTINATION = \"A\"\nID = 1\nBAUD = \"9600\"\n", "bad.toml:4: dest[0].BAUD: \"9600\" is not one of"},
      {"[settings\n", "bad.toml:1: "},
  };
  // No station file has been applied here, so the bytes are those of the seeded station.
  const std::string before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write("bad.toml", c.text);
    EXPECT_EQ(apply("bad.toml"), 1);
    EXPECT_NE(err_.str().find(c.told), std::string::npos) << err_.str();
    EXPECT_EQ(files(), before);
  }
  EXPECT_EQ(apply("missing.toml"), 1);
  EXPECT_NE(err_.str().find("missing.toml"), std::string::npos) << err_.str();
}

TEST_F(SetupCommandsTest, TheSettingsShownAreAStationFile) {
  ASSERT_EQ(apply("north.toml"), 0) << err_.str();
  ASSERT_EQ(run([&](auto& o, auto& e) { return app::settings_show(dir_, app::ListFormat::kText, o, e); }), 0);
  // Must come before the next apply(), which empties out_.
  write("shown.toml", out_.str());
  EXPECT_NE(out_.str().find("INITSTRING = \"AT&F E0 S0=1\"\n"), std::string::npos) << out_.str();
  // The settings alone: applying it would remove every destination, which a
  // dry run shows and nothing else.
  ASSERT_EQ(apply("shown.toml", /*dry_run=*/true), 0) << err_.str();
  // No "settings" line appears, so the shown text gives back the same values that are stored.
  EXPECT_EQ(out_.str(), "would change dest 2 SOUTH: removed\nwould change dest 4 WEST: removed\n");
}

TEST_F(SetupCommandsTest, RetrySendsAnEntryAgainAndClearsItsDestinationsCount) {
  EXPECT_EQ(statuses(), "OES");
  ASSERT_EQ(run([&](auto& o, auto& e) { return app::queue_retry(dir_, "2", o, e); }), 0) << err_.str();
  // Entry 2 goes from "E" to "O", and BASE's count from the seeded 4 to 0.
  EXPECT_EQ(out_.str(), "queue entry 2: status O, dest 3 BASE error count 0\n");
  EXPECT_EQ(statuses(), "OOS");
  EXPECT_EQ(dests()[0]["errors"], 0);
  ASSERT_EQ(run([&](auto& o, auto& e) { return app::queue_retry(dir_, "1", o, e); }), 0) << err_.str();
  // An entry already waiting is no error: the command returns 0 and says why it did nothing.
  EXPECT_EQ(out_.str(), "queue entry 1: nothing to retry: it waits to be sent\n");
  ASSERT_EQ(run([&](auto& o, auto& e) { return app::queue_remove(dir_, "1", o, e); }), 0) << err_.str();
  // Removing entry 1 from "OOS" leaves the retried entry and the sent one.
  EXPECT_EQ(statuses(), "OS");
}

TEST_F(SetupCommandsTest, TextsOutsideAsciiAreStoredInCodePage437) {
  ASSERT_EQ(run([&](auto& o, auto& e) { return app::dest_add(dir_, Args{"DESTINATION=Z\xC3\xBCrich", "ID=9"}, o, e); }), 0)
      << err_.str();
  EXPECT_EQ(out_.str(), "dest 9 Z\xC3\xBCrich: added\n");
  EXPECT_EQ(dests()[1]["destination"], "Z\xC3\xBCrich");  // valid UTF-8 in JSON
  // Reads the record directly, because the list command converts the text back to UTF-8 and would
  // hide the stored bytes.
  data::DestRecord DES{};
  runtime::ErrorState errors;
  runtime::KeyedFile DEST(data::kDestFile, DES, errors, dir_);
  DEST.open();
  // The key field has to be set before get(), which finds the record by it.
  DES.ID = 9;
  DEST.get(data::DES_ALTERNATE);
  ASSERT_TRUE(errors.ok()) << errors.text();
  // The two UTF-8 bytes C3 BC are stored as the single byte 81, the code page 437 form of the same
  // letter.
  EXPECT_EQ(DES.DESTINATION.clip(), "Z\x81rich");
  const std::string before = files();
  // The euro sign has no place in code page 437, so the command is refused and no substitute
  // character is stored.
  EXPECT_EQ(run([&](auto& o, auto& e) { return app::dest_set(dir_, "9", Args{"PHONE=\xE2\x82\xAC"}, o, e); }), 1);
  EXPECT_NE(err_.str().find("PHONE: \"\xE2\x82\xAC\" (U+20AC) has no code page 437 form"), std::string::npos) << err_.str();
  EXPECT_EQ(files(), before);
}

TEST_F(SetupCommandsTest, OnlyInitCreatesDataFiles) {
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  // These calls bypass run(), so err gathers the text of every command in this test.
  std::ostringstream out, err;
  EXPECT_EQ(app::settings_set(empty, Args{"BAUD=2400"}, out, err), 1);
  EXPECT_EQ(app::dest_add(empty, Args{"DESTINATION=A"}, out, err), 1);
  EXPECT_EQ(app::apply(empty, dir_ / "north.toml", false, out, err), 1);
  EXPECT_NE(err.str().find("no station has run in this directory"), std::string::npos) << err.str();
  // Shows that the refused commands did not leave even an empty data file behind.
  EXPECT_TRUE(fs::is_empty(empty));

  // init makes them, empty, as the station's first start would; then the
  // commands work. Where a station is, it writes nothing.
  ASSERT_EQ(app::init(empty / "new", out, err), 0) << err.str();
  EXPECT_EQ(app::apply(empty / "new", dir_ / "north.toml", false, out, err), 0) << err.str();
  const std::string before = files();
  // dir_ already holds the data files made by the fixture, so init refuses and their bytes stay
  // the same.
  EXPECT_EQ(app::init(dir_, out, err), 1);
  EXPECT_NE(err.str().find("a station is set up in"), std::string::npos) << err.str();
  EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace app_test
