#pragma once

#include <windows.h>

#include <expected>

#include "platform/platform_error.h"

namespace cvx::platform::windows {

// Whether the process runs 32-bit x86 code under WOW64. IsWow64Process2 (Windows 10 1709 and
// newer, and the only answer on ARM64) is looked up at run time, so the program still starts
// on older systems, where IsWow64Process answers.
std::expected<bool, PlatformError> runs_32bit_x86(HANDLE process);

}  // namespace cvx::platform::windows
