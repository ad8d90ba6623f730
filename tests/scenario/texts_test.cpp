// Keys and bytes written as text in a scenario, and bytes reported as text.
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/host_text.h"
#include "scenario/byte_text.h"
#include "scenario/key_text.h"
#include "scenario/scenario.h"

namespace {

namespace k = pc::key;

TEST(KeyText, NamesCharactersAndTheLiteralAngle) {
  std::string error;
  const auto keys = scenario::parse_keys("a<Enter><<b<CtrlEnter><F10><CtrlPgUp>", error);
  ASSERT_TRUE(keys) << error;
  // Seven keys from the text: a name in angle brackets is one key, and the doubled < stands for a
  // single '<'.
  EXPECT_EQ(*keys, (std::vector<pc::KeyCode>{'a', k::Enter, '<', 'b', k::CtrlEnter, k::F10, k::CtrlPgUp}));
  // In turn: an unknown name, a bracket never closed, a raw tab, an empty name.
  for (const char* bad : {"<Entr>", "<Enter", "x\ty", "<>"}) EXPECT_FALSE(scenario::parse_keys(bad, error)) << bad;
}

TEST(ByteText, EscapesDecodeAndEncodeBothWays) {
  std::string error;
  const auto bytes = scenario::decode_escapes(R"(ID=\x15\xff\r\n\\)", error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(*bytes, std::string("ID=\x15\xFF\r\n\\"));
  // Hex digits come back in upper case, so \xff returns as \xFF: the bytes survive the round trip,
  // not the spelling.
  EXPECT_EQ(scenario::escape_bytes(*bytes), R"(ID=\x15\xFF\r\n\\)");
  // The explicit length keeps the leading NUL, which would otherwise end the string at once.
  EXPECT_EQ(scenario::escape_bytes(std::string("\0\x7F ~", 4)), R"(\x00\x7F ~)");
  for (const char* bad : {R"(\x1)", R"(\xZZ)", R"(\t)", "end\\"}) EXPECT_FALSE(scenario::decode_escapes(bad, error)) << bad;
}

TEST(ByteText, ScreenCharactersBecomeUtf8) {
  // The space also ends the \xBB escape; an A right after it would be taken as another hex digit.
  EXPECT_EQ(runtime::cp437_to_utf8("\xC9\xCD\xBB A"), "╔═╗ A");
}

}  // namespace

namespace {

// The example scenarios that come with the program stay valid.
TEST(ExampleScenarios, AreRead) {
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KESTREL_SCENARIOS)) {
    if (entry.path().extension() != ".toml") continue;
    EXPECT_NO_THROW(scenario::read_scenario(entry.path())) << entry.path();
    ++read;
  }
  // Without this count, a directory holding no .toml file would pass with nothing read.
  EXPECT_GE(read, 1);
}

}  // namespace
