/*
 * Checks, on every system, that APPDATA, LOCALAPPDATA and WINDIR are taken as the folders when
 * set. It also checks that text read as UTF-8 by path_from_text comes back unchanged through
 * path_text.
 */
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

TEST(Paths, TextAndPathsRoundTripAsUtf8) {
  for (const std::string text : {"/tmp/corvalumetrix.log", "/tmp/relatório é 😀/log", "log"}) {
    // The expectation is built from a UTF-8 path, so it holds whatever the system's narrow
    // encoding is.
    EXPECT_EQ(path_from_text(text), fs::path(std::u8string(text.begin(), text.end()))) << text;
    EXPECT_EQ(path_text(path_from_text(text)), text);
  }
  // A "/" in the text acts as a separator, so only "file" is the last component.
  EXPECT_EQ(path_from_text("dir/file").filename(), fs::path("file"));
}

}  // namespace
}  // namespace cvx::platform
