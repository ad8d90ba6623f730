// COMCHKSUM and COMCRC: they touch no port, so they need no world.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "case_names.h"
#include "comm/comm.h"
#include "pc/machine.h"

namespace comm_test {
namespace {

// One row of the CRC table. The text is a std::string so that a single zero byte still has length
// 1.
struct CrcCase {
  std::string text;
  // Signed on purpose: 0 and -1 both give 0, while 100 is cut to the length of the text.
  std::int16_t count;
  // The exchanged CRC read as a signed 16-bit number: 9DD6h becomes D69Dh, which is -10595.
  std::int32_t result;
};

class ComcrcTest : public ::testing::TestWithParam<CrcCase> {
 protected:
  pc::Machine machine;
  // Members are built in declaration order, so machine must stay above comm.
  comm::Comm comm{machine};
};

TEST_P(ComcrcTest, CrcWithItsBytesExchanged) {
  const CrcCase& c = GetParam();
  EXPECT_EQ(comm.COMCRC(c.text, c.count), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComcrcTest,
                         ::testing::Values(CrcCase{"abc", 3, -10595},            // CRC 9DD6h
                                           CrcCase{"abc", 2, -140},              // CRC 74FFh
                                           CrcCase{"123456789", 9, -15567},      // CRC 31C3h, the check value
                                           CrcCase{std::string(1, '\x01'), 1, 0x2110},  // CRC 1021h
                                           CrcCase{std::string(1, '\0'), 1, 0},
                                           CrcCase{"abc", 0, 0},
                                           CrcCase{"abc", -1, 0},
                                           CrcCase{"abc", 100, -10595},          // clamped to the text
                                           CrcCase{"", 5, 0}),
                         [](const ::testing::TestParamInfo<CrcCase>& i) {
                           // Test names must be unique, and "abc" appears with five counts, so the
                           // name needs both fields.
                           return name_of(i.param.text) + "_Count" + name_of(i.param.count);
                         });

// The table-driven CRC against the bit-by-bit definition, over a block.
TEST(Comcrc, MatchesTheBitwiseDefinitionOverAFullBlock) {
  pc::Machine machine;
  comm::Comm comm{machine};
  std::string block(3072, '\0');
  // The cast keeps the low byte; the shifted index stops the pattern from repeating every 256
  // bytes.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
  for (const std::int16_t count : {std::int16_t{1}, std::int16_t{255}, std::int16_t{3072}}) {
    std::uint16_t crc = 0;
    for (std::int16_t i = 0; i < count; ++i) {
      // The byte enters at the top because the register shifts left and tests bit 15.
      crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(block[static_cast<std::size_t>(i)]) << 8));
      // For a byte of 01h, seven shifts turn 0100h into 8000h, and the eighth leaves 1021h.
      for (int b = 0; b < 8; ++b)
        crc = static_cast<std::uint16_t>((crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1));
    }
    const auto swapped = static_cast<std::int16_t>(static_cast<std::uint16_t>((crc << 8) | (crc >> 8)));
    EXPECT_EQ(comm.COMCRC(block, count), swapped) << count;
  }
}

TEST(Comchksum, SumsTheFullDeclaredLength) {
  pc::Machine machine;
  comm::Comm comm{machine};
  // 97 + 98 + 99 = 294, and modulo 256 that is 38.
  EXPECT_EQ(comm.COMCHKSUM(std::string("abc")), 38);
  EXPECT_EQ(comm.COMCHKSUM(std::string("ab   ")), 35);  // the spaces count
  EXPECT_EQ(comm.COMCHKSUM(std::string()), 0);
  // 3 * 255 = 765, less 512 is 253: the result stays positive for high bytes.
  EXPECT_EQ(comm.COMCHKSUM(std::string(3, '\xFF')), 253);
}

}  // namespace
}  // namespace comm_test
