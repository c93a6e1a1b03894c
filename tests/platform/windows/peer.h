#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/hook_process.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/windows/spawn.h"

namespace cvx::test {

// Runs this test program again as the other process of a test: only the case
// WindowsPeer.ActsAsTheOtherProcess, which does what `role` says (see peer_test.cpp).
inline std::expected<platform::HelperExit, platform::PlatformError> run_peer(
    const std::string& role, std::vector<std::string> arguments = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  ScopedEnv peer_role("CVX_PEER_ROLE", role);
  arguments.insert(arguments.begin(), "--gtest_filter=WindowsPeer.ActsAsTheOtherProcess");
  return platform::system_hook_processes().run_helper(*platform::executable_path(), arguments, timeout);
}

// Standard handles for a child that a test starts itself: the null device, never the test's own
// output, which a console Wine makes for the child could otherwise hold open after the test.
inline platform::windows::SpawnHandles null_handles() {
  static const HANDLE null_device = [] {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
  }();
  return {null_device, null_device, null_device};
}

}  // namespace cvx::test
