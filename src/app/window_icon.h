#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/rgba_image.h"

namespace cvx::app {

// The window icon's PNG bytes, built into the program.
std::span<const std::uint8_t> window_icon_png();

// Decodes PNG bytes into RGBA pixels; nothing when they cannot be decoded.
std::optional<platform::RgbaImage> decode_png(std::span<const std::uint8_t> png);

// The window icon as pixels, or nothing when it cannot be decoded (windows then have none).
std::optional<platform::RgbaImage> decode_window_icon();

}  // namespace cvx::app
