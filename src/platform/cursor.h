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
  // pixels: width x height values A<<24|R<<16|G<<8|B. On failure the old image stays.
  virtual std::expected<void, PlatformError> set_image(std::span<const std::uint32_t> pixels, Size size) = 0;
  // Blends the current image into the quad, clipped by the frame.
  virtual void draw(const ClipRect& rect) = 0;
};

}  // namespace cvx::platform
