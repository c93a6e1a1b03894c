#include "platform/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/scoped_env.h"

namespace cvx::platform {
namespace {

namespace fs = std::filesystem;

// Tests point the program's folders elsewhere through these, on every system.
TEST(Paths, WindowsFoldersComeFromTheEnvironmentWhenSet) {
  test::ScopedEnv appdata("APPDATA", "/tmp/roaming");
  test::ScopedEnv local("LOCALAPPDATA", "/tmp/local");
  test::ScopedEnv windir("WINDIR", "/tmp/win");
  EXPECT_EQ(roaming_app_data_dir(), fs::path("/tmp/roaming"));
  EXPECT_EQ(local_app_data_dir(), fs::path("/tmp/local"));
  EXPECT_EQ(windows_dir(), fs::path("/tmp/win"));
}

}  // namespace
}  // namespace cvx::platform
