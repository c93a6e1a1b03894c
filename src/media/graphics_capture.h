#pragma once

#include <memory>
#include <optional>

#include "core/failure.h"
#include "media/device.h"
#include "media/media_records.h"
#include "platform/desktop.h"
#include "platform/graphics_capture.h"

namespace cvx::media {

// One running capture of a window or a monitor.
struct GraphicsCaptureSource {
  std::unique_ptr<platform::IGraphicsCaptureSession> session;
  platform::SizeI content_size;
  bool resized = false;
};

// A frame taken from the pool and its texture; hand it back with close_graphics_capture.
struct GraphicsCaptureFrame {
  std::unique_ptr<platform::ICaptureFrame> frame;
  platform::TextureRef texture;
};

core::Result<GraphicsCaptureSource> open_graphics_capture(platform::IGraphicsCaptureSystem& system,
                                                          platform::IDesktop& desktop,
                                                          const D3dDevice& device, const VideoConfig& config);

// The newest frame in the pool (older ones are closed), or nothing. Never fails.
std::optional<GraphicsCaptureFrame> next_graphics_capture_frame(GraphicsCaptureSource& source);

void close_graphics_capture(GraphicsCaptureFrame frame);

}  // namespace cvx::media
