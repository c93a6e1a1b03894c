#pragma once

#include <memory>

#include "platform/desktop.h"

namespace cvx::platform::windows {

// Monitors and top-level windows of the interactive desktop, through User32 and DWM.
std::unique_ptr<IDesktop> open_win32_desktop();

}  // namespace cvx::platform::windows
