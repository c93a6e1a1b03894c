/*
 * Checks append_log_line. It appends the message and a line feed to the file named by
 * CORVALUMETRIX_LOG and resolves a relative name against the current folder. Nothing is written
 * when the variable is unset or empty, or when the folder is missing. Whole lines from concurrent
 * threads must never mix.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::platform {
namespace {

namespace fs = std::filesystem;

TEST(Log, AppendsEachMessageAndALineFeed) {
  test::TempDir dir;
  const fs::path file = dir.path() / "cvx.log";
  // Existing content shows that the file is appended to and never truncated.
  test::write_text(file, "before\n");
  test::ScopedEnv log("CORVALUMETRIX_LOG", file.string());
  append_log_line("a");
  append_log_line("b: é");
  // An empty message still yields its own line feed.
  append_log_line("");
  EXPECT_EQ(test::read_text(file), "before\na\nb: é\n\n");
}

TEST(Log, RelativeNameIsTakenFromTheCurrentFolder) {
  test::TempDir dir;
  test::ScopedEnv log("CORVALUMETRIX_LOG", "relative.log");
  const auto before = fs::current_path();
  // The current folder is switched only around the call and restored before the check, so the
  // temporary folder is not the working folder when it is removed.
  fs::current_path(dir.path());
  append_log_line("x");
  fs::current_path(before);
  EXPECT_EQ(test::read_text(dir.path() / "relative.log"), "x\n");
}

TEST(Log, WritesNothingWhenUnsetOrUnwritable) {
  test::TempDir dir;
  const auto before = fs::current_path();
  // Working inside the temporary folder means a file made from a relative or empty name would show
  // up in the final listing.
  fs::current_path(dir.path());
  {
    test::ScopedEnv log("CORVALUMETRIX_LOG", std::nullopt);
    append_log_line("nowhere");
  }
  {
    test::ScopedEnv log("CORVALUMETRIX_LOG", (dir.path() / "missing" / "cvx.log").string());
    append_log_line("nowhere");  // folders are not created
  }
  {
    test::ScopedEnv log("CORVALUMETRIX_LOG", "");
    append_log_line("nowhere");
  }
  fs::current_path(before);
  EXPECT_TRUE(test::entries(dir.path()).empty());
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  // Wine places a write on an append-only handle in two steps (find the end, write there), so
  // writers on separate handles can overwrite each other's lines; Windows and Linux do not.
  if (platform::environment_variable("CVX_UNDER_WINE"))
    GTEST_SKIP() << "Wine does not append atomically across handles";
  test::TempDir dir;
  const fs::path file = dir.path() / "cvx.log";
  test::ScopedEnv log("CORVALUMETRIX_LOG", file.string());
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long lines, so a split write would show.
      for (int i = 0; i < kLines; ++i)
        append_log_line(std::to_string(t) + ":" + std::string(3000, char('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(test::read_text(file));
  std::vector<int> counts(kThreads, 0);
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    ++total;
    // The line's first character is the writer's digit, which stays a single digit because
    // kThreads is 8.
    const int t = line[0] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 20);
    ASSERT_EQ(line, std::to_string(t) + ":" + std::string(3000, char('a' + t)));
    ++counts[t];
  }
  // 8 threads times 200 lines gives 1600 lines, each one intact.
  EXPECT_EQ(total, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kLines);
}

}  // namespace
}  // namespace cvx::platform
