#include "core/ascii.h"

#include <string>

#include <gtest/gtest.h>

namespace cvx::core {
namespace {

TEST(Ascii, FoldsOnlyAToZ) {
  EXPECT_EQ(ascii_lower("Discord.EXE"), "discord.exe");
  EXPECT_EQ(ascii_lower("@[`{"), "@[`{");  // the neighbours of A-Z and a-z stay
  EXPECT_EQ(ascii_lower("ÉÇ"), "ÉÇ");      // UTF-8 bytes above 0x7F are never folded
  EXPECT_TRUE(ascii_iequals("WsS", "wss"));
  EXPECT_FALSE(ascii_iequals("ws", "wss"));
  EXPECT_FALSE(ascii_iequals("É", "é"));
}

TEST(Ascii, SpaceOrControlIsAsciiOnly) {
  const struct {
    std::string text;
    bool flagged;
  } cases[] = {
      {"example.org", false}, {"exa mple", true},  {std::string("a\0b", 3), true}, {"a\x1f", true},
      {"a\x7f", true},        {"\x80\xa0", false},  // bytes above DEL, e.g. within UTF-8 text
      {"~!", false},          {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_space_or_control(c.text), c.flagged) << c.text;
}

}  // namespace
}  // namespace cvx::core
