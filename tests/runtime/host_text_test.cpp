// Text between the station (code page 437) and the host (UTF-8): names that
// have a form in both go there and back unchanged; a character with no code
// page 437 form, or bytes that are no UTF-8, are refused with the character
// named.
#include <gtest/gtest.h>

#include <string>

#include "runtime/host_text.h"

namespace {

struct Name {
  const char* utf8;
  const char* cp437;
};

TEST(HostText, NamesGoToTheHostAndBack) {
  const Name names[] = {
      {"report.txt", "report.txt"},  {"caf\xC3\xA9.txt", "caf\x82.txt"},       // é
      {"\xC3\xBC" "ber", "\x81" "ber"}, {"Stra\xC3\x9F" "e", "Stra\xE1" "e"},  // ü, ß
      {"\xE2\x95\x90\xE2\x95\x90", "\xCD\xCD"},                                 // ══
      {"\xC2\xA3" "5", "\x9C" "5"},                                             // £
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.utf8);
    std::string why;
    const auto cp437 = runtime::utf8_to_cp437(n.utf8, why);
    ASSERT_TRUE(cp437) << why;
    EXPECT_EQ(*cp437, n.cp437);
    EXPECT_EQ(runtime::cp437_to_utf8(n.cp437), n.utf8);
    EXPECT_EQ(runtime::host_path(n.cp437).string(), n.utf8);
  }
}

TEST(HostText, WhatCodePage437CannotHoldIsRefusedAndNamed) {
  struct Case {
    const char* utf8;
    const char* told;
  };
  const Case cases[] = {
      {"\xE2\x82\xAC" "100.txt", "\"\xE2\x82\xAC\" (U+20AC) has no code page 437 form"},  // €
      {"\xE4\xB8\xAD.txt", "(U+4E2D) has no code page 437 form"},                          // 中
      {"caf\xE9.txt", "not UTF-8"},                                                         // Latin-1 é
      {"\xC0\xAF", "not UTF-8"},                                                            // overlong /
      {"\xED\xA0\x80", "not UTF-8"},                                                        // a surrogate
      {"ab\xC3", "not UTF-8"},                                                              // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string why;
    EXPECT_FALSE(runtime::utf8_to_cp437(c.utf8, why));
    EXPECT_NE(why.find(c.told), std::string::npos) << why;
  }
}

}  // namespace
