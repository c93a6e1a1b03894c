#pragma once

#include <memory>
#include <vector>

#include <X11/Xlib.h>

#include "core/failure.h"
#include "platform/desktop.h"

namespace cvx::platform::linux_ {

// The RandR monitors in their order: rectangle, primary flag and name.
std::vector<MonitorRecord> randr_monitors(Display* display);

// Monitors from RandR (in its order, primary flagged) and the window manager's client windows
// (or the X tree without a window manager). Opens its own connection: one per thread.
core::Result<std::unique_ptr<IDesktop>> open_x11_desktop(const char* display_name = nullptr);

}  // namespace cvx::platform::linux_
