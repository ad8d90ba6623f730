// What this program's stations add on the line: the checked announcement and
// the file check, and how a receiver tells a checked, a plain and a damaged
// announcement apart.
#include "wire/checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using wire::announcement::checked;
using wire::announcement::examine;
using wire::announcement::Kind;

TEST(Crc16, IsTheXmodemCrcAndRunsOnOverPieces) {
  EXPECT_EQ(wire::crc16(0, std::string_view("123456789")), 0x31C3);  // the CRC's check value
  EXPECT_EQ(wire::crc16(wire::crc16(0, std::string_view("1234")), std::string_view("56789")), 0x31C3);
  EXPECT_EQ(wire::crc16(0, std::string_view()), 0);
}

// The name padded to 20 characters after the comma, then ";" and the CRC of
// all before it: a station that reads the documented 15 characters after the
// comma finds the name as before.
TEST(CheckedAnnouncement, PadsTheNameTo20AndEndsWithTheCheck) {
  const std::string a = checked(1234, "REPORT.TXT");
  ASSERT_EQ(a.size(), std::string("FILE=1234,").size() + 20 + 5);
  const std::string before = "FILE=1234,REPORT.TXT          ";
  EXPECT_EQ(a.substr(0, before.size()), before);
  char check[8];
  std::snprintf(check, sizeof check, ";%04X", wire::crc16(0, before));
  EXPECT_EQ(a.substr(before.size()), check);
  EXPECT_EQ(checked(0, "A.B.C.D.E.F.G.H.I.J.K").substr(0, 27), "FILE=0,A.B.C.D.E.F.G.H.I.J.");  // cut to 20
}

struct ExamineCase {
  const char* name;
  std::string line;
  Kind kind;
};

class Examine : public ::testing::TestWithParam<ExamineCase> {};

TEST_P(Examine, TellsTheKindOfAnnouncement) { EXPECT_EQ(examine(GetParam().line), GetParam().kind); }

std::string flipped(std::string s, std::size_t at, int bit) {
  s[at] = static_cast<char>(s[at] ^ (1 << bit));
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Examine,
    ::testing::Values(ExamineCase{"Checked", checked(250, "FILE3.TXT"), Kind::kChecked},
                      ExamineCase{"CheckedWithALongName", checked(7, "ABCDEFGHIJKLMNOPQRST"), Kind::kChecked},
                      ExamineCase{"Plain", "FILE=250,FILE3.TXT", Kind::kPlain},
                      ExamineCase{"PlainOf20AfterTheComma", "FILE=250,ABCDEFGHIJKLMNOPQRST", Kind::kPlain},
                      ExamineCase{"NameDamaged", flipped(checked(250, "FILE3.TXT"), 13, 0), Kind::kDamaged},
                      ExamineCase{"SizeDamaged", flipped(checked(250, "FILE3.TXT"), 6, 2), Kind::kDamaged},
                      ExamineCase{"CheckDamaged", flipped(checked(250, "FILE3.TXT"), 31, 1), Kind::kDamaged},
                      ExamineCase{"MarkDamaged", flipped(checked(250, "FILE3.TXT"), 29, 3), Kind::kDamaged},
                      ExamineCase{"AByteTwice", "FILE=250,,FILE3.TXT" + checked(250, "FILE3.TXT").substr(18),
                                  Kind::kDamaged},
                      ExamineCase{"PrefixDamaged", flipped(checked(250, "FILE3.TXT"), 0, 2), Kind::kDamaged},
                      ExamineCase{"PlainPrefixDamaged", "FILF=250,FILE3.TXT", Kind::kDamaged},
                      ExamineCase{"NoComma", "FILE=250FILE3.TXT", Kind::kDamaged},
                      ExamineCase{"MoreThan20WithoutACheck", "FILE=250,ABCDEFGHIJKLMNOPQRSTU", Kind::kDamaged}),
    [](const ::testing::TestParamInfo<ExamineCase>& p) { return std::string(p.param.name); });

TEST(EndTrailer, CarriesTheFileCheckMostSignificantByteFirst) {
  const wire::block::Trailer t = wire::block::end_trailer(0xA1B2);
  EXPECT_EQ(std::string(t.data(), t.size()), "\xA1\xB2\r");
  EXPECT_EQ(wire::block::file_check(t), 0xA1B2);
}

}  // namespace
