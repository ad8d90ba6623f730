// The station's own files: which names a file received from a caller may not
// take, however the path to them is written or reached.
#include "runtime/own_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/keyed_file.h"
#include "support/test_directory.h"

namespace {

namespace fs = std::filesystem;

class OwnFilesTest : public ::testing::Test {
 protected:
  OwnFilesTest() : root(test_support::fresh_test_directory("own-files")), station(root / "STATION"), own(station) {
    fs::create_directories(station / "IN");
    touch(station / "DEST.DAT");
    own.add("DEST.DAT", runtime::kKeptBeside);
    own.add("phonebook.txt");  // not there (yet)
    own.add(root / "etc" / "kestrel.machine");
  }
  ~OwnFilesTest() override { fs::remove_all(root); }

  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  fs::path root;
  fs::path station;
  runtime::OwnFiles own;
};

TEST_F(OwnFilesTest, TheSameDirectoryAndNameHoweverWritten) {
  fs::create_directory_symlink(station, root / "LINKED");
  const fs::path absolute = fs::absolute(station);
  struct Case {
    fs::path candidate;
    bool own;
  };
  const Case cases[] = {
      {"DEST.DAT", true},
      {"./DEST.DAT", true},
      {"IN/../DEST.DAT", true},
      {absolute / "DEST.DAT", true},
      {root / "LINKED" / "DEST.DAT", true},
      {"dest.dat", true},               // a case-folding file system
      {"DEST.DAT-wal", true},           // what the storage keeps beside it
      {"DEST.DAT-journal", true},
      {"DEST.DAT.new", true},
      {"Dest.Dat.New-Shm", true},
      {"phonebook.txt", true},          // not there: by its name alone
      {"./PHONEBOOK.TXT", true},
      {root / "etc" / "kestrel.machine", true},  // a directory that is not there
      {"IN/DEST.DAT", false},           // another directory
      {"IN/phonebook.txt", false},
      {"DEST.DAT-walrus", false},
      {"DEST.DA", false},
      {"REPORT.TXT", false},
      {"kestrel.machine", false},       // only where it is
  };
  for (const Case& c : cases) EXPECT_EQ(own.holds(c.candidate), c.own) << c.candidate;
}

// An existing file that is an own file under another name: a hard link, or
// a link to it.
TEST_F(OwnFilesTest, TheSameFileUnderAnotherName) {
  fs::create_hard_link(station / "DEST.DAT", station / "IN" / "HARD.TXT");
  fs::create_symlink(station / "DEST.DAT", station / "IN" / "SOFT.TXT");
  touch(station / "IN" / "OTHER.TXT");
  EXPECT_TRUE(own.holds("IN/HARD.TXT"));
  EXPECT_TRUE(own.holds("IN/SOFT.TXT"));
  EXPECT_FALSE(own.holds("IN/OTHER.TXT"));
}

// An own file that is itself a link counts where the link leads too, with what
// the storage keeps beside it there.
TEST_F(OwnFilesTest, AnOwnFileThatIsALinkCountsWhereItLeads) {
  touch(root / "store" / "LIST.DAT");
  fs::create_symlink(root / "store" / "LIST.DAT", station / "LIST.DAT");
  own.add("LIST.DAT", runtime::kKeptBeside);
  EXPECT_TRUE(own.holds("LIST.DAT-wal"));
  EXPECT_TRUE(own.holds(root / "store" / "LIST.DAT"));
  EXPECT_TRUE(own.holds(root / "store" / "LIST.DAT-wal"));
  EXPECT_TRUE(own.holds(root / "store" / "list.dat.new"));
  EXPECT_FALSE(own.holds(root / "store" / "OTHER.DAT"));
}

}  // namespace
