#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/hook_process.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/windows/spawn.h"

namespace cvx::test {

// The arguments that start this test program as the other process of a test: only the case
// WindowsPeer.ActsAsTheOtherProcess, told by the second argument that a test started it, which then
// does what CVX_PEER_ROLE says (see peer_test.cpp) and fails without it.
inline const std::vector<std::string> kPeerArguments{"--gtest_filter=WindowsPeer.ActsAsTheOtherProcess",
                                                     "--cvx-peer"};

// Runs the peer with `role` (none: without one) and these arguments after its own.
inline std::expected<platform::HelperExit, platform::PlatformError> run_peer(
    const std::optional<std::string>& role, std::vector<std::string> arguments = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  ScopedEnv peer_role("CVX_PEER_ROLE", role);
  arguments.insert(arguments.begin(), kPeerArguments.begin(), kPeerArguments.end());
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
