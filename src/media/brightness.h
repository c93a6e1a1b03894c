#pragma once

#include "core/failure.h"
#include "media/device.h"
#include "platform/texture.h"

namespace cvx::media {

// Images darker than this count as black.
inline constexpr float kDarkBrightness = 1.5f;

// Mean of (B + 5G + 2R) / 8 over every 8th pixel of every 8th row; 0 for an empty image.
float mean_brightness(const platform::MappedImage& image);

// Reads the texture back and measures it.
core::Result<float> measure_brightness(const D3dDevice& device, const platform::ITexture& texture);

}  // namespace cvx::media
