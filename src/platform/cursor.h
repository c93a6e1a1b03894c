#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/platform_error.h"
#include "platform/texture.h"

namespace cvx::platform {

enum class CursorStage {
  CompileShader,
  Shaders,
  BlendState,
  Sampler,
  Constants,
  TargetView,
};

struct CursorOverlayError {
  CursorStage stage;
  PlatformError error;
  std::string compiler_messages;  // CompileShader only
};

// The quad the cursor covers, in clip coordinates (-1..1, y up).
struct ClipRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const ClipRect&) const = default;
};

// Draws a BGRA image with alpha blending into the converter's input texture.
struct ICursorOverlay {
  virtual ~ICursorOverlay() = default;
  // The image's texels, row by row without padding, in `format`: B8G8R8A8_UNORM, or, for a target
  // in an HDR encoding, R16G16B16A16_FLOAT already in that encoding. On failure the old image stays.
  virtual std::expected<void, PlatformError> set_image(std::span<const std::uint8_t> texels, Size size,
                                                       PixelFormat format) = 0;
  // Blends the current image into the quad, clipped by the frame.
  virtual void draw(const ClipRect& rect) = 0;
};

}  // namespace cvx::platform
