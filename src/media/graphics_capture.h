#pragma once

#include <memory>
#include <optional>

#include "core/failure.h"
#include "media/device.h"
#include "platform/desktop.h"
#include "platform/graphics_capture.h"

namespace cvx::media {

// A frame taken from the pool and its texture; hand it back with close_graphics_capture. Only
// the content rectangle at the texture's top-left holds the image.
struct GraphicsCaptureFrame {
  std::unique_ptr<platform::ICaptureFrame> frame;
  platform::TextureRef texture;
  platform::Size content;
};

// One running capture of a window or a monitor.
struct GraphicsCaptureSource {
  std::unique_ptr<platform::IGraphicsCaptureSession> session;
  // The last frame's ContentSize; the item's Size until the first frame came.
  platform::SizeI content_size;
  // The content size changed since the frame path was built (the pool follows at once).
  bool resized = false;
  // The newest picture of the new size, copied out of the pool, until the frame path has been
  // rebuilt for it: a window that stops drawing after a resize sends no other.
  platform::TextureRef held;
  platform::Size held_content;
  std::shared_ptr<platform::IDevice> device;  // makes the copies
};

// Graphics Capture of a window, or of a monitor by its handle now (the capture choice finds it).
core::Result<GraphicsCaptureSource> open_window_capture(platform::IGraphicsCaptureSystem& system,
                                                        const D3dDevice& device, platform::WindowId window);
core::Result<GraphicsCaptureSource> open_monitor_capture(platform::IGraphicsCaptureSystem& system,
                                                         const D3dDevice& device,
                                                         platform::MonitorId monitor);

// The newest frame in the pool (older ones are closed), or nothing. Never fails. A frame whose
// ContentSize differs from the previous one's is a resize: the pool is made anew at that size
// (same item and session) and `resized` tells the video thread to rebuild its frame path. Until
// then each frame is copied into `held` and closed at once (the pool is made anew only while none
// of its frames is open), and the frame returned is that copy.
std::optional<GraphicsCaptureFrame> next_graphics_capture_frame(GraphicsCaptureSource& source);

void close_graphics_capture(GraphicsCaptureFrame frame);

}  // namespace cvx::media
