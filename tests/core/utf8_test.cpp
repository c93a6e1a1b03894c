#include "core/utf8.h"

#include <gtest/gtest.h>

namespace cvx::core {
namespace {

TEST(Utf8, LossyDecodingReplacesEachIllFormedSubpart) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"é€😀", "é€😀"},
      {"\xff", "\uFFFD"},
      {"a\xc3", "a\uFFFD"},    // truncated at the end
      {"\xe2\x82", "\uFFFD"},  // one maximal subpart
      {"\xe2\x82x", "\uFFFDx"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
  EXPECT_TRUE(is_valid_utf8("é\uFFFD😀"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(is_valid_utf8("a\xc3"));
}

TEST(Utf8, CountsScalarValues) {
  EXPECT_EQ(count_scalar_values(""), 0u);
  EXPECT_EQ(count_scalar_values("aé€😀"), 4u);
}

TEST(Utf8, Utf16RoundTripAndLoneSurrogates) {
  EXPECT_EQ(utf8_to_utf16("a😀é"), u"a😀é");
  EXPECT_EQ(utf16_to_utf8(u"a😀é"), "a😀é");
  const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
  const char16_t lone_low[] = {0xDC00, 0};
  EXPECT_EQ(utf16_to_utf8(lone_high), "a\uFFFDb");
  EXPECT_EQ(utf16_to_utf8(lone_low), "\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xff"), u"\uFFFD");
}

}  // namespace
}  // namespace cvx::core
