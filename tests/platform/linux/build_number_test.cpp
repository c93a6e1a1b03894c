/*
 * There is no Windows build to read on Linux, so the reader must report 0.
 */
#include "platform/build_number.h"

#include <gtest/gtest.h>

namespace cvx::platform {
namespace {

TEST(BuildNumber, IsUnknownOnLinux) {
  EXPECT_EQ(read_windows_build_number(), 0u);
}

}  // namespace
}  // namespace cvx::platform
