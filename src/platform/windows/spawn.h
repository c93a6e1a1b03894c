#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_error.h"
#include "platform/windows/handle.h"

namespace cvx::platform::windows {

// Where the new process's standard handles come from.
struct SpawnHandles {
  HANDLE input = nullptr;  // all three null: the process inherits nothing
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// CreateProcessW of `program` with the argument vector quoted by the Windows rules, without a
// console window; only the given standard handles are inherited. Returns the process handle.
std::expected<Handle, PlatformError> spawn_process(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments,
                                                   const SpawnHandles& handles);

}  // namespace cvx::platform::windows
