/*
 * Checks how the Linux build resolves the program's folders: the Windows-named variables come
 * first, then the XDG ones, then defaults under HOME. An empty variable counts as unset, a
 * relative XDG value is skipped, and without a usable HOME there is no folder at all. The file
 * also checks that windows_dir gives nothing without WINDIR, that executable_path names this test
 * binary, and that path_text replaces bytes that are not UTF-8.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/scoped_env.h"

namespace cvx::platform {
namespace {

namespace fs = std::filesystem;
using Env = std::optional<std::string>;

// Each row gives one environment; the same Windows and XDG values feed both the roaming and the
// local lookup, and only the HOME fallbacks differ (.config versus .local/share).
TEST(Paths, WindowsFoldersFirstThenXdgThenHome) {
  const struct {
    Env windows, xdg, home;
    std::optional<fs::path> roaming, local;
  } cases[] = {
      {"/w", "/x", "/h", "/w", "/w"},
      {std::nullopt, "/x", "/h", "/x", "/x"},
      {"", "/x", "/h", "/x", "/x"},  // empty counts as unset
      {std::nullopt, std::nullopt, "/h", "/h/.config", "/h/.local/share"},
      {std::nullopt, "", "/h", "/h/.config", "/h/.local/share"},
      {std::nullopt, "relative", "/h", "/h/.config", "/h/.local/share"},  // relative XDG values are invalid
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // HOME stays set across both inner blocks, while each inner ScopedEnv restores its variable at
    // the closing brace, so the local lookup never sees APPDATA or XDG_CONFIG_HOME from the
    // roaming block.
    test::ScopedEnv home("HOME", c.home);
    {
      test::ScopedEnv appdata("APPDATA", c.windows);
      test::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
      // The streamed values name the failing case, with "-" standing for an unset variable.
      EXPECT_EQ(roaming_app_data_dir(), c.roaming) << c.windows.value_or("-") << c.xdg.value_or("-");
    }
    {
      test::ScopedEnv local("LOCALAPPDATA", c.windows);
      test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
      EXPECT_EQ(local_app_data_dir(), c.local) << c.windows.value_or("-") << c.xdg.value_or("-");
    }
  }
}

TEST(Paths, NoWindowsFolderWithoutWindir) {
  for (const Env& value : {Env{}, Env{""}}) {
    test::ScopedEnv windir("WINDIR", value);
    EXPECT_EQ(windows_dir(), std::nullopt);
  }
}

TEST(Paths, ExecutablePathIsThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error().with_causes();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_tests");
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(Paths, PathTextReplacesWhatIsNotUtf8) {
  EXPECT_EQ(path_text("/opt/My Apps/é/x"), "/opt/My Apps/é/x");
  // Byte 0xFF can never occur in UTF-8, so it comes back as U+FFFD while the rest of the path is
  // kept.
  EXPECT_EQ(path_text("/opt/\xFF/x"), "/opt/\uFFFD/x");
}

}  // namespace
}  // namespace cvx::platform
