/*
 * Checks that parse_build_number accepts only an optional single plus sign followed by ASCII
 * decimal digits, with leading zeros allowed, up to 4294967295, and returns 0 for anything else.
 */
#include "platform/build_number.h"

#include <gtest/gtest.h>

#include <string>

namespace cvx::platform {
namespace {

TEST(BuildNumber, ParsesPlainUnsignedDecimalOnly) {
  const struct {
    std::string text;
    std::uint32_t number;
  } cases[] = {
      {"19045", 19045},
      {"+19045", 19045},
      {"0019045", 19045},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"000000000000001", 1},
      {"4294967296", 0},
      {"99999999999999999999999", 0},
      {" 19045", 0},
      {"19045 ", 0},
      {"19045a", 0},
      {"-19045", 0},
      {"++19045", 0},
      {"+", 0},
      {"", 0},
      {"19 045", 0},
      {"1.9", 0},
      {"0x10", 0},
      {"\xEF\xBC\x91\xEF\xBC\x99", 0},  // full-width digits
      {std::string("19\0"
                   "45",
                   5),
       0},
  };
  // Because "0" and every rejected text both give 0, a caller cannot tell unparsable input from a
  // real build number 0.
  for (const auto& c : cases) EXPECT_EQ(parse_build_number(c.text), c.number) << c.text;
}

}  // namespace
}  // namespace cvx::platform
