/*
 * Checks that a process snapshot lists the current process with its real parent pid and executable
 * name, that a second thread adds no entry, and that window id 0 maps to process 0.
 */
#include "platform/process_snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace cvx::platform {
namespace {

TEST(ProcessSnapshot, ListsThisProcessWithItsParentAndName) {
  const std::uint32_t self = own_process_id();
  EXPECT_EQ(self, static_cast<std::uint32_t>(::getpid()));
  const auto processes = snapshot_processes();
  auto it =
      std::find_if(processes.begin(), processes.end(), [&](const ProcessEntry& e) { return e.pid == self; });
  ASSERT_NE(it, processes.end());
  EXPECT_EQ(it->parent_pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(it->exe_name, "platform_tests");
  // Threads are not processes.
  std::thread([&] {
    // The snapshot is taken from another thread of the same process, and it must still hold
    // exactly one entry for this pid.
    const auto again = snapshot_processes();
    EXPECT_EQ(std::count_if(again.begin(), again.end(), [&](const ProcessEntry& e) { return e.pid == self; }),
              1);
  }).join();
  EXPECT_EQ(window_process_id(0), 0u);
}

}  // namespace
}  // namespace cvx::platform
