#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/hook_process.h"
#include "platform/paths.h"
#include "platform/scoped_env.h"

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

}  // namespace cvx::test
