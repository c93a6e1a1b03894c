#pragma once

#include <windows.h>

#include <string>

#include "core/failure.h"
#include "platform/platform_error.h"

namespace cvx::platform::windows {

// A Win32 error code with the system's own text for it.
PlatformError win32_error(DWORD code);
// The calling thread's last error (GetLastError).
PlatformError last_error();

// A failure whose message is `context` and whose cause is the system's text for `code`.
core::Failure win32_failure(std::string context, DWORD code);

}  // namespace cvx::platform::windows
