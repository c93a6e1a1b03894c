/*
 * Exercises the portable file helpers inside a temporary folder. Whole-file reads must tell a
 * missing file from one that cannot be read. Replacement must put a new file in place of the old
 * one and write through symbolic links. Appending creates files but no folders, and creation
 * refuses any existing name. Several tests end by listing the folder's entries, so any stray or
 * temporary file fails them.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/temp_dir.h"

namespace cvx::platform {
namespace {

namespace fs = std::filesystem;

// read_file_if_exists returns a nested result: the outer one fails on a read error, such as
// reading a folder, and the inner one is empty when the file does not exist.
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
  // OwnerOnly must leave exactly owner read and write, i.e. mode 0600, with every group and other
  // bit cleared.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A second name for the same file: it still reads "one" only if replacement writes a new file
  // and puts it under the old name.
  fs::create_hard_link(file, dir.path() / "old");
  ASSERT_TRUE(replace_file(file, "two", FileAccess::Shared));
  EXPECT_EQ(test::read_text(file), "two");
  EXPECT_EQ(test::read_text(dir.path() / "old"), "one");  // replaced, not rewritten in place
  // For Shared only owner read is required; what it grants group and others is not fixed here.
  EXPECT_TRUE((fs::status(file).permissions() & fs::perms::owner_read) != fs::perms::none);
  EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"f.json", "old"}));
}

TEST(Files, ReplaceThroughASymbolicLinkKeepsTheLink) {
  test::TempDir dir;
  test::write_text(dir.path() / "real" / "mimeapps.list", "old");
  fs::create_directories(dir.path() / "config");
  // The name in config is a link into real; replacing through it must change the target's content
  // and leave the name a link.
  fs::create_symlink(dir.path() / "real" / "mimeapps.list", dir.path() / "config" / "mimeapps.list");
  ASSERT_TRUE(replace_file(dir.path() / "config" / "mimeapps.list", "new", FileAccess::Shared));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "config" / "mimeapps.list"));
  EXPECT_EQ(test::read_text(dir.path() / "real" / "mimeapps.list"), "new");
}

TEST(Files, AppendAddsAtTheEndAndCreatesButNoFolders) {
  test::TempDir dir;
  const fs::path file = dir.path() / "log";
  ASSERT_TRUE(append_to_file(file, "a\n"));
  ASSERT_TRUE(append_to_file(file, "b\n"));
  EXPECT_EQ(test::read_text(file), "a\nb\n");
  // A missing parent folder makes append fail, and that folder must not be created on the way.
  EXPECT_FALSE(append_to_file(dir.path() / "missing" / "log", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(Files, WriteNewCreatesButNeverOverwrites) {
  test::TempDir dir;
  const fs::path like = dir.path() / "Corvalumetrix.exe";
  test::write_text(like, "old program");
  const fs::path fresh = dir.path() / "Corvalumetrix.exe.new";
  // The third argument is an existing file the new one is made like; when it does not exist the
  // write fails, as checked below.
  ASSERT_TRUE(write_new_file(fresh, "new program", like));
  EXPECT_EQ(test::read_text(fresh), "new program");

  // Neither an already existing new name nor the model file itself may be overwritten; both keep
  // their content.
  EXPECT_FALSE(write_new_file(fresh, "other", like));
  EXPECT_EQ(test::read_text(fresh), "new program");
  EXPECT_FALSE(write_new_file(like, "other", like));
  EXPECT_EQ(test::read_text(like), "old program");

  EXPECT_FALSE(write_new_file(dir.path() / "missing" / "f", "x", like));
  EXPECT_FALSE(write_new_file(dir.path() / "g", "x", dir.path() / "no such program"));
  EXPECT_EQ(test::entries(dir.path()),
            (std::vector<std::string>{"Corvalumetrix.exe", "Corvalumetrix.exe.new"}));
}

}  // namespace
}  // namespace cvx::platform
