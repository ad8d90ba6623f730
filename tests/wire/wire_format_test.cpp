// The data block's header and trailer as they go on the line.
#include "wire/wire_format.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/comm.h"
#include "pc/machine.h"

namespace {

using namespace wire;

std::string bytes(std::span<const char> s) { return std::string(s.data(), s.size()); }

TEST(WireFormat, Block258With300BytesStartsAndEndsAsDocumented) {
  const block::Header h = block::header(258, 300);
  EXPECT_EQ(bytes(h), std::string("\x01\x02\x01\x00\x00\x2C\x01", 7));
  EXPECT_EQ(block::number(h), 258);
  EXPECT_EQ(block::length(h), 300);
  EXPECT_EQ(block::size(300), 310u);
}

TEST(WireFormat, HeaderFieldsReadBackWhateverTheirBytes) {
  for (const std::int32_t number : {0, 1, 65536, 0x7FFFFFFF, -1}) {
    for (const std::int16_t length : {std::int16_t{0}, std::int16_t{3072}, std::int16_t{-2}}) {
      const block::Header h = block::header(number, length);
      EXPECT_EQ(h[block::kStart], SOH);
      EXPECT_EQ(block::number(h), number);
      EXPECT_EQ(block::length(h), length);
    }
  }
}

// COMCRC gives the CRC-16/XMODEM with its bytes exchanged; the trailer puts
// the CRC's most significant byte first (31C3h for "123456789"), then CR.
TEST(WireFormat, TrailerPutsTheCrcMostSignificantByteFirst) {
  pc::Machine machine;
  comm::Comm comm(machine);
  const std::string data = "123456789";
  EXPECT_EQ(bytes(block::trailer(comm.COMCRC(data, 9))), "\x31\xC3\r");
}

TEST(WireFormat, EndOfFileBlockIsTenBytes) {
  EXPECT_EQ(bytes(block::header(0, 0)) + bytes(block::trailer(0)), std::string("\x01\0\0\0\0\0\0\0\0\r", 10));
}

}  // namespace
