#pragma once

#include <memory>

#include "core/failure.h"
#include "platform/desktop.h"
#include "platform/gpu.h"

namespace cvx::platform {

// The system's video side: process-wide GPU and media systems, and a desktop per thread.
struct VideoPlatform {
  virtual ~VideoPlatform() = default;
  virtual IGpuSystem& gpu() = 0;
  virtual IMediaSystem& media() = 0;
  // A desktop for the calling thread.
  virtual core::Result<std::unique_ptr<IDesktop>> open_desktop() = 0;
};

// The implementation for the system the program was built for.
VideoPlatform& system_video_platform();

// Readies the window system for use from several threads; call at process start, before any
// other thread touches it (on Linux: XInitThreads and the error handler that never exits).
void prepare_video_platform();

}  // namespace cvx::platform
