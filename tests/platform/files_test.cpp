#include "platform/files.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/temp_dir.h"

namespace cvx::platform {
namespace {

namespace fs = std::filesystem;

TEST(Files, ReadsWholeFilesAndTellsMissingFromUnreadable) {
  test::TempDir dir;
  const std::string big(100000, 'x');
  test::write_text(dir.path() / "a", big);
  auto read = read_file_if_exists(dir.path() / "a");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, big);
  auto missing = read_file_if_exists(dir.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(read_file_if_exists(dir.path()));  // a folder
}

TEST(Files, ReplaceWritesANewFileWithTheAskedAccess) {
  test::TempDir dir;
  const fs::path file = dir.path() / "f.json";
  ASSERT_TRUE(replace_file(file, "one", FileAccess::OwnerOnly));
  EXPECT_EQ(test::read_text(file), "one");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  fs::create_hard_link(file, dir.path() / "old");
  ASSERT_TRUE(replace_file(file, "two", FileAccess::Shared));
  EXPECT_EQ(test::read_text(file), "two");
  EXPECT_EQ(test::read_text(dir.path() / "old"), "one");  // replaced, not rewritten in place
  EXPECT_TRUE((fs::status(file).permissions() & fs::perms::owner_read) != fs::perms::none);
  EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"f.json", "old"}));
}

TEST(Files, ReplaceThroughASymbolicLinkKeepsTheLink) {
  test::TempDir dir;
  test::write_text(dir.path() / "real" / "mimeapps.list", "old");
  fs::create_directories(dir.path() / "config");
  fs::create_symlink(dir.path() / "real" / "mimeapps.list", dir.path() / "config" / "mimeapps.list");
  ASSERT_TRUE(replace_file(dir.path() / "config" / "mimeapps.list", "new", FileAccess::Shared));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "config" / "mimeapps.list"));
  EXPECT_EQ(test::read_text(dir.path() / "real" / "mimeapps.list"), "new");
}

#if defined(__linux__)
TEST(Files, FailedReplaceKeepsTheOldFileAndNoTemporary) {
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  test::write_text(file, "old content");

  // A file-size limit makes the write fail halfway, as a full disk would.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = replace_file(file, "new content, longer than the limit", FileAccess::OwnerOnly);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  EXPECT_EQ(test::read_text(file), "old content");
  EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"config.json"});

  EXPECT_FALSE(replace_file(dir.path() / "missing" / "f", "x", FileAccess::Shared));
}
#endif

TEST(Files, AppendAddsAtTheEndAndCreatesButNoFolders) {
  test::TempDir dir;
  const fs::path file = dir.path() / "log";
  ASSERT_TRUE(append_to_file(file, "a\n"));
  ASSERT_TRUE(append_to_file(file, "b\n"));
  EXPECT_EQ(test::read_text(file), "a\nb\n");
  EXPECT_FALSE(append_to_file(dir.path() / "missing" / "log", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace cvx::platform
