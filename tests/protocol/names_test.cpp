// The names on the line: the base name a sender announces and the name a
// receiver makes of an announcement.
#include "protocol/names.h"

#include <gtest/gtest.h>

namespace protocol {
namespace {

using namespace std::literals;

TEST(BaseName, IsWhatFollowsTheLastBackslashOrSlashCutTo20) {
  const struct {
    std::string_view file_name, base;
  } cases[] = {
      {"C:\\OUT\\REPORT.TXT", "REPORT.TXT"},
      {"out/report.txt", "report.txt"},
      {"a\\b/c.txt", "c.txt"},
      {"a/b\\c.txt", "c.txt"},
      {"plain.txt           ", "plain.txt"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.TXT", "ABCDEFGHIJKLMNOPQRST"},
      {"dir/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base_name(c.file_name), c.base) << c.file_name;
}

TEST(ReceivedName, IsTheFifteenCharactersAfterTheCommaReducedToTheirLastPart) {
  const struct {
    std::string_view line, name;
    bool acceptable;
  } cases[] = {
      {"FILE=1234,REPORT.TXT", "REPORT.TXT", true},
      {"FILE=10,..\\X.TXT", "X.TXT", true},
      {"FILE=10,../../etc/x", "x", true},
      {"FILE=10,C:X.TXT", "X.TXT", true},
      {"FILE=10,..", "..", false},
      {"FILE=10,.", ".", false},
      {"FILE=10,", "", false},
      {"FILE=10,dir/", "", false},
      {"FILE=10,ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO", true},
      // A control character among the 15 makes the name blank, wherever it
      // stands among them; past them it is not taken at all.
      {"FILE=10,EV\0IL"sv, "", false},
      {"FILE=10,\x01X.TXT", "", false},
      {"FILE=10,X.TXT\x1F", "", false},
      {"FILE=10,X\x7F.TXT", "", false},
      {"FILE=10,\x01/X.TXT", "", false},
      {"FILE=10,X.TXT\t   ", "", false},
      {"FILE=10,ABCDEFGHIJKLMNO\x01", "ABCDEFGHIJKLMNO", true},
      {"FILE=10,X\x80\xFF.TXT", "X\x80\xFF.TXT", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(received_name(c.line), c.name) << c.line;
    EXPECT_EQ(acceptable_name(received_name(c.line)), c.acceptable) << c.line;
  }
}

TEST(AnnouncedSize, IsBetweenTheEqualsSignAndTheComma) {
  EXPECT_EQ(announced_size("FILE=1234,REPORT.TXT"), "1234");
  EXPECT_EQ(announced_size("FILE=,X"), "");
  EXPECT_EQ(announced_size("FILE=77"), "77");
  EXPECT_EQ(announced_size("FILE"), "");
}

}  // namespace
}  // namespace protocol
