#pragma once

#include <windows.h>

#include "platform/platform_error.h"

namespace cvx::platform::windows {

// The system's code and its own text for an HRESULT (or a Win32 error code); the text is empty
// when the system has none.
PlatformError hresult_error(HRESULT hr);

}  // namespace cvx::platform::windows
