// The settings file's Linux side: access bits and the XDG folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/settings.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary folder set as APPDATA, so the settings file lands under it. Members
// are built in declaration order, which lets appdata_ and file_ use dir_.
class SettingsFileOnLinux : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().string()};
  fs::path file_ = dir_.path() / "Corvalumetrix" / "config.json";
};

// After the save, the hard link must still hold the old text, so the save wrote a new file and
// renamed it over the old name. The new file must be owner read and write only, even though the
// old one was 0644.
TEST_F(SettingsFileOnLinux, SaveReplacesTheFileWholeAndOwnerOnly) {
  test::write_text(file_, R"({"fps": 30})");
  fs::permissions(file_, fs::perms(0644));
  // A second name for the old file shows whether it was rewritten in place or replaced.
  fs::create_hard_link(file_, dir_.path() / "old.json");

  Settings s;
  s.app_token = "secret";
  save_settings(s);

  EXPECT_EQ(test::read_text(dir_.path() / "old.json"), R"({"fps": 30})");
  EXPECT_EQ(load_settings(), s);
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::entries(file_.parent_path()),
            std::vector<std::string>{"config.json"});  // no temporary left
}

// With APPDATA unset, the folder comes from XDG_CONFIG_HOME when that is set, and from
// HOME/.config otherwise.
TEST(SettingsFolder, FollowsAppDataThenTheXdgConfigFolder) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  test::ScopedEnv home_env("HOME", home.string());
  {
    test::ScopedEnv appdata("APPDATA", std::nullopt);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "xdg").string());
    EXPECT_EQ(settings_path(), dir.path() / "xdg" / "Corvalumetrix" / "config.json");
  }
  {
    test::ScopedEnv appdata("APPDATA", std::nullopt);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(settings_path(), home / ".config" / "Corvalumetrix" / "config.json");
  }
}

}  // namespace
}  // namespace cvx::app
