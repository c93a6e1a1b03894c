/*
 * Checks Linux-only failure behaviour of the file helpers by lowering the process's file-size
 * limit so that writes fail partway. Neither a failed replace nor a failed create may leave a
 * partial or temporary file behind. Creating a file like an existing program must copy its
 * permission bits but drop set-user-ID.
 */
#include "platform/files.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/temp_dir.h"

namespace cvx::platform {
namespace {

namespace fs = std::filesystem;

// A file-size limit makes writes fail after `bytes`, as a full disk would; restored after `write`.
template <class Write>
auto with_file_size_limit(rlim_t bytes, Write write) {
  struct rlimit old_limit {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // With SIGXFSZ ignored, going past the limit makes the write return an error instead of killing
  // the test process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered and the hard limit is kept, so the old soft limit can be put
  // back without privilege.
  small.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is held until both the limit and the signal handler are restored, so later writes
  // in the same test are not limited.
  auto result = write();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  return result;
}

TEST(Files, FailedReplaceKeepsTheOldFileAndNoTemporary) {
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  test::write_text(file, "old content");

  // Four bytes is shorter than the new content, so writing it must fail, and the old file must
  // survive intact.
  auto result = with_file_size_limit(
      4, [&] { return replace_file(file, "new content, longer than the limit", FileAccess::OwnerOnly); });

  ASSERT_FALSE(result);
  EXPECT_EQ(test::read_text(file), "old content");
  EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"config.json"});

  EXPECT_FALSE(replace_file(dir.path() / "missing" / "f", "x", FileAccess::Shared));
}

TEST(Files, WriteNewCopiesTheAccessBitsButNoSetIdBits) {
  test::TempDir dir;
  const fs::path like = dir.path() / "program";
  test::write_text(like, "old");
  fs::permissions(like,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::set_uid);
  ASSERT_TRUE(write_new_file(dir.path() / "program.new", "new", like));
  // The model's set-user-ID bit is dropped while the owner and group bits are copied; 04750
  // becomes 0750.
  EXPECT_EQ(fs::status(dir.path() / "program.new").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(Files, FailedWriteNewLeavesNoFile) {
  test::TempDir dir;
  test::write_text(dir.path() / "program", "old");
  auto result = with_file_size_limit(4, [&] {
    return write_new_file(dir.path() / "program.new", "longer than the limit", dir.path() / "program");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"program"});
}

}  // namespace
}  // namespace cvx::platform
