/*
 * Checks the Linux URL-scheme registration. Paths are quoted into a desktop entry's Exec line, and
 * the entry text is built. The scheme's default handler is set in mimeapps.list without disturbing
 * other lines. A full register_url_scheme run under a temporary HOME writes both files and reports
 * failures.
 */
#include "platform/url_scheme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/linux/desktop_entry.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::platform {
namespace {

namespace fs = std::filesystem;
using linux_::desktop_entry_text;
using linux_::exec_argument;
using linux_::with_default_application;

TEST(DesktopEntry, ExecArgumentKeepsAnyPathWhole) {
  const struct {
    std::string path, quoted;
  } cases[] = {
      {"/usr/bin/corvalumetrix", R"("/usr/bin/corvalumetrix")"},
      {"/opt/My Apps/corvalumetrix", R"("/opt/My Apps/corvalumetrix")"},
      {"/a\"b`c$d\\e", R"("/a\"b\`c\$d\\e")"},
      {"/100%/x", R"("/100%%/x")"},
      {"/é/'x'", R"("/é/'x'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_argument(c.path), c.quoted) << c.path;
}

TEST(DesktopEntry, NamesTheSchemeAndPassesTheLink) {
  // The one backslash in this path is escaped twice: exec_argument turns it into two, and the key
  // file's escaping doubles those into four in the written text.
  auto text = desktop_entry_text("Corvalumetrix", "/opt/My Apps/a\\b/corvalumetrix", "corvalumetrix");
  ASSERT_TRUE(text);
  // The key file's own escaping doubles the backslash once more.
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Corvalumetrix\n"
            "Exec=\"/opt/My Apps/a\\\\\\\\b/corvalumetrix\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/corvalumetrix;\n");
  // A newline in the executable path cannot be written into a single key line, so no text is
  // produced.
  EXPECT_FALSE(desktop_entry_text("Corvalumetrix", "/opt/a\nb", "corvalumetrix"));
}

// The cases cover several layouts. An empty file gains the group. A file without the group gets it
// appended after a blank line. The key goes at the end of an existing group, before the next
// group. Old values of the key in that group, with or without spaces around "=", collapse into one
// line where the first one stood. CRLF lines are kept, and the new line ends in LF.
TEST(DesktopEntry, DefaultHandlerIsSetAndOtherLinesKept) {
  const std::string mime = "x-scheme-handler/corvalumetrix";
  const std::string id = "corvalumetrix.desktop";
  const struct {
    std::string before, after;
  } cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/corvalumetrix=corvalumetrix.desktop;\n"},
      {"[Added Associations]\ntext/html=firefox.desktop;",
       "[Added Associations]\ntext/html=firefox.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/corvalumetrix=corvalumetrix.desktop;\n"},
      {"# mine\n[Default Applications]\ntext/html=firefox.desktop;\n\n[Added "
       "Associations]\nimage/png=gimp.desktop;\n",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop;\n"
       "x-scheme-handler/corvalumetrix=corvalumetrix.desktop;\n\n[Added "
       "Associations]\nimage/png=gimp.desktop;\n"},
      {"[Default Applications]\nx-scheme-handler/corvalumetrix=old.desktop;\ntext/html=firefox.desktop;\n"
       "x-scheme-handler/corvalumetrix = other.desktop;\n",
       "[Default "
       "Applications]\nx-scheme-handler/corvalumetrix=corvalumetrix.desktop;\ntext/html=firefox.desktop;\n"},
      // The key in another group is not ours to change.
      {"[Added Associations]\nx-scheme-handler/corvalumetrix=old.desktop;\n",
       "[Added Associations]\nx-scheme-handler/corvalumetrix=old.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/corvalumetrix=corvalumetrix.desktop;\n"},
      {"[Default Applications]\r\ntext/html=firefox.desktop;\r\n",
       "[Default "
       "Applications]\r\ntext/html=firefox.desktop;\r\nx-scheme-handler/"
       "corvalumetrix=corvalumetrix.desktop;\n"},
  };
  for (const auto& c : cases) {
    const std::string after = with_default_application(c.before, mime, id);
    EXPECT_EQ(after, c.after) << c.before;
    // A second pass over the result must change nothing, so registering again never stacks up
    // duplicate lines.
    EXPECT_EQ(with_default_application(after, mime, id), after) << "not idempotent: " << c.before;
  }
}

TEST(UrlScheme, RegistersADesktopEntryAndTheDefaultHandler) {
  test::TempDir home;
  // With XDG_DATA_HOME unset, the desktop entry falls back to HOME/.local/share/applications,
  // while XDG_CONFIG_HOME points the list into cfg.
  test::ScopedEnv home_env("HOME", home.path().string());
  test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  const fs::path entry = home.path() / ".local" / "share" / "applications" / "corvalumetrix.desktop";
  const fs::path mimeapps = home.path() / "cfg" / "mimeapps.list";
  // An existing default for another type must survive the edit.
  test::write_text(mimeapps, "[Default Applications]\ntext/html=firefox.desktop;\n");

  UrlSchemeRegistration registration{"corvalumetrix", "Corvalumetrix", "/opt/My Apps/corvalumetrix", {}};
  ASSERT_TRUE(register_url_scheme(registration));
  EXPECT_NE(test::read_text(entry).find("\nExec=\"/opt/My Apps/corvalumetrix\" %u\n"), std::string::npos);
  EXPECT_NE(test::read_text(entry).find("\nMimeType=x-scheme-handler/corvalumetrix;\n"), std::string::npos);
  const std::string expected_mimeapps =
      "[Default "
      "Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/corvalumetrix=corvalumetrix.desktop;\n";
  EXPECT_EQ(test::read_text(mimeapps), expected_mimeapps);

  // A start from another folder follows the executable; nothing else changes.
  registration.executable = "/home/u/bin/corvalumetrix";
  // Registering again with another executable rewrites the Exec line in place and leaves the list
  // as it was.
  ASSERT_TRUE(register_url_scheme(registration));
  EXPECT_NE(test::read_text(entry).find("\nExec=\"/home/u/bin/corvalumetrix\" %u\n"), std::string::npos);
  EXPECT_EQ(test::read_text(mimeapps), expected_mimeapps);
  // Each folder must hold only its one file, with no temporary or extra copies left behind.
  EXPECT_EQ(test::entries(entry.parent_path()), std::vector<std::string>{"corvalumetrix.desktop"});
  EXPECT_EQ(test::entries(mimeapps.parent_path()), std::vector<std::string>{"mimeapps.list"});
}

TEST(UrlScheme, ReportsTheFirstFailureAndKeepsAnUnreadableList) {
  test::TempDir home;
  test::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  // A folder at the list's path makes reading it fail. Registration then reports failure and
  // leaves the folder untouched.
  fs::create_directories(home.path() / "cfg" / "mimeapps.list");  // a folder: cannot be read
  const UrlSchemeRegistration registration{"corvalumetrix", "Corvalumetrix", "/x/corvalumetrix", {}};
  EXPECT_FALSE(register_url_scheme(registration));
  EXPECT_TRUE(fs::is_directory(home.path() / "cfg" / "mimeapps.list"));

  // A regular file where the data folder should be means the applications folder cannot be created
  // under it.
  test::write_text(home.path() / "blocked", "");
  test::ScopedEnv blocked("XDG_DATA_HOME", (home.path() / "blocked").string());
  EXPECT_FALSE(register_url_scheme(registration));

  // With neither XDG_DATA_HOME nor HOME set, there is no data folder to write into. These later
  // ScopedEnvs override the earlier ones and are undone first.
  test::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(register_url_scheme(registration));
}

}  // namespace
}  // namespace cvx::platform
