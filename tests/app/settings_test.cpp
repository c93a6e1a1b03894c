/*
 * Tests the settings file that load_settings, save_settings and settings_path work with, each
 * TEST_F in a temporary folder that APPDATA is set to. Loading is all or nothing: any fault in the
 * file, from a wrong type to a duplicated key or bytes that are not UTF-8, gives the full
 * defaults, and loading never changes the file. Saving writes one exact text, with the keys in a
 * fixed order and null for each unset optional, drops unknown keys, and on failure throws nothing
 * and leaves no temporary behind.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

namespace fs = std::filesystem;

// The exact text that saving Settings{} writes: two-space indent, fixed key order, null for each
// unset optional and no final newline.
constexpr const char* kDefaultsText =
    "{\n"
    "  \"fps\": 60,\n"
    "  \"max_height\": 1080,\n"
    "  \"sfu\": true,\n"
    "  \"last_site\": null,\n"
    "  \"app_token\": null,\n"
    "  \"wake_url\": null,\n"
    "  \"app_name\": null,\n"
    "  \"audio\": true,\n"
    "  \"auto_admit\": false,\n"
    "  \"source\": null,\n"
    "  \"gpu\": null,\n"
    "  \"game_hook\": false,\n"
    "  \"game_hook_accepted\": false\n"
    "}";

// A settings folder of its own for each test.
class SettingsFile : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before appdata_ and file_ read its
  // path.
  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().string()};
  // Where settings_path must point while APPDATA is the temporary folder.
  fs::path file_ = dir_.path() / "Corvalumetrix" / "config.json";
};

// Starts from the defaults and applies one change, so each case states only what differs.
Settings with(auto change) {
  Settings s;
  change(s);
  return s;
}

TEST_F(SettingsFile, LivesInTheCorvalumetrixFolderOfAppData) {
  EXPECT_EQ(settings_path(), file_);
}

TEST_F(SettingsFile, LoadsValuesOrFallsBackToEveryDefault) {
  const std::string bom = "\xEF\xBB\xBF";
  const Settings defaults;
  const Settings all = with([](Settings& s) {
    s.fps = 30;
    s.max_height = 0;
    s.sfu = false;
    s.last_site = "https://srv";
    s.app_token = "tok";
    s.wake_url = "https://bot/wake";
    // Quote, backslash, a non-ASCII letter and an emoji check escaping and UTF-8 through the
    // render_settings round trip.
    s.app_name = "Ana \"A\" \\ é 🎥";
    s.audio = false;
    s.auto_admit = true;
    s.source = "Tela 1";
    s.gpu = "GPU";
    s.game_hook = true;
    s.game_hook_accepted = true;
  });
  // Worked edges: 4294967295, the largest unsigned 32-bit value, loads but 4294967296 does not;
  // 30.0 and 3e1 are refused though equal to 30; "FPS" is an unknown key because keys are
  // case-sensitive; any number of byte-order marks may lead the text.
  const struct {
    std::string text;
    Settings expected;
  } cases[] = {
      {"{}", defaults},
      {" \n{ }\n ", defaults},
      {R"({"fps": 30})", with([](Settings& s) { s.fps = 30; })},
      {bom + R"({"fps": 30})", with([](Settings& s) { s.fps = 30; })},
      {bom + bom + bom + R"({"fps": 30})", with([](Settings& s) { s.fps = 30; })},
      {R"({"theme": {"dark": [1, 2.5, null]}, "fps": 30})", with([](Settings& s) { s.fps = 30; })},
      {R"({"last_site": null, "gpu": null, "fps": 4294967295})",
       with([](Settings& s) { s.fps = 4294967295u; })},
      {R"({"FPS": 30})", defaults},
      {render_settings(all), all},
      // Any fault gives the full defaults, never a mix.
      {R"({"fps": 30, "sfu": "yes"})", defaults},
      {R"({"fps": -1})", defaults},
      {R"({"fps": 1.5})", defaults},
      {R"({"fps": 30.0})", defaults},
      {R"({"fps": 3e1})", defaults},
      {R"({"fps": 4294967296})", defaults},
      {R"({"fps": "30"})", defaults},
      {R"({"fps": null})", defaults},
      {R"({"sfu": null})", defaults},
      {R"({"sfu": 1})", defaults},
      {R"({"last_site": 5})", defaults},
      {R"({"gpu": true})", defaults},
      {R"({"fps": 30, "fps": 30})", defaults},
      {R"({"app_token": null, "app_token": "x"})", defaults},
      {R"({"fps": 30,})", defaults},
      {R"({"fps": 30} x)", defaults},
      {R"({"fps": 30}{})", defaults},
      {R"([{"fps": 30}])", defaults},
      {"", defaults},
      {bom, defaults},
      {" " + bom + "{\"fps\": 30}", defaults},  // a byte-order mark only counts at the very start
      {"{\"app_name\": \"\xFF\"}", defaults},   // not UTF-8
      {"{\"fps\": 30", defaults},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so no case depends on an earlier one.
    test::write_text(file_, c.text);
    EXPECT_EQ(load_settings(), c.expected) << c.text;
    // Loading must never rewrite or normalize the file, not even a file it rejects.
    EXPECT_EQ(test::read_text(file_), c.text) << "loading changed the file";
  }
}

TEST_F(SettingsFile, NoFileGivesTheDefaultsAndTheFirstSaveCreatesIt) {
  // A missing file gives the defaults without creating the settings folder.
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_FALSE(fs::exists(file_.parent_path()));
  save_settings(Settings{});
  EXPECT_EQ(test::read_text(file_), kDefaultsText);
}

TEST_F(SettingsFile, SavesExactTextThatLoadsBack) {
  const Settings s = with([](Settings& s) {
    s.fps = 30;
    s.max_height = 0;
    s.sfu = false;
    s.last_site = "https://srv";
    s.app_token = "a\"b\\c\n\x01/é";
    s.auto_admit = true;
    s.game_hook_accepted = true;
  });
  save_settings(s);
  EXPECT_EQ(test::read_text(file_),
            "{\n"
            "  \"fps\": 30,\n"
            "  \"max_height\": 0,\n"
            "  \"sfu\": false,\n"
            "  \"last_site\": \"https://srv\",\n"
            "  \"app_token\": \"a\\\"b\\\\c\\n\\u0001/é\",\n"
            "  \"wake_url\": null,\n"
            "  \"app_name\": null,\n"
            "  \"audio\": true,\n"
            "  \"auto_admit\": true,\n"
            "  \"source\": null,\n"
            "  \"gpu\": null,\n"
            "  \"game_hook\": false,\n"
            "  \"game_hook_accepted\": true\n"
            "}");
  EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsFile, TextThatIsNotUtf8IsSavedReadably) {
  Settings s;
  s.app_token = "tok";
  // \xE9 and \xFF are not valid UTF-8 here.
  s.source = "janela \xE9\xFF";
  save_settings(s);
  // Each invalid byte comes back as U+FFFD, so the loaded value differs from the one that was
  // saved.
  s.source = "janela \uFFFD\uFFFD";
  EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsFile, UnknownKeysAreDroppedByTheNextSave) {
  test::write_text(file_, R"({"theme": "dark", "fps": 30})");
  // Unknown keys are ignored on load, so the save writes only the known keys.
  save_settings(load_settings());
  EXPECT_EQ(test::read_text(file_).find("theme"), std::string::npos);
  EXPECT_EQ(load_settings().fps, 30u);
}

TEST_F(SettingsFile, FailedSaveLeavesNothingBehind) {
  // config.json is a folder here: the write cannot land, and must not leave a temporary.
  fs::create_directories(file_ / "keep");
  save_settings(Settings{});
  EXPECT_TRUE(fs::is_directory(file_ / "keep"));
  EXPECT_EQ(test::entries(file_.parent_path()), std::vector<std::string>{"config.json"});
  // A folder where the file should be reads as the defaults.
  EXPECT_EQ(load_settings(), Settings{});

  // The settings folder cannot be created: nothing is written, nothing is thrown.
  fs::remove_all(file_.parent_path());
  // A plain file where the settings folder should be, so the folder cannot be created.
  test::write_text(file_.parent_path(), "a file where the folder should be");
  save_settings(Settings{});
  EXPECT_EQ(test::read_text(file_.parent_path()), "a file where the folder should be");
}

TEST(SettingsFolder, NoFolderMeansDefaultsAndNothingSaved) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(settings_path(), std::nullopt);
  EXPECT_EQ(load_settings(), Settings{});
  const auto before = fs::current_path();
  // Works in an empty folder, so a save that fell back to a relative path would leave an entry
  // here.
  fs::current_path(dir.path());
  save_settings(Settings{});
  // Restored before the check, so a failing save cannot leave the process in the temporary folder.
  fs::current_path(before);
  EXPECT_TRUE(test::entries(dir.path()).empty());
}

}  // namespace
}  // namespace cvx::app
