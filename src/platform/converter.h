#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "platform/desktop.h"
#include "platform/platform_error.h"
#include "platform/texture.h"

namespace cvx::platform {

// The creation steps of the NV12 converter, so the caller can name the one that failed.
enum class ConverterStage {
  VideoDevice,  // ID3D11VideoDevice / ID3D11VideoContext of the device
  Enumerator,   // CreateVideoProcessorEnumerator
  Processor,    // CreateVideoProcessor
  InputTexture,
  InputView,
  OutputTexture,
  OutputView,
  Configure,
  Rotation,  // the processor cannot turn its input
};

// Colour spaces of images and outputs, with their DXGI_COLOR_SPACE_TYPE values.
enum class ColorSpace : std::uint32_t {
  RgbFullG22P709 = 0,      // sRGB
  RgbFullG10P709 = 1,      // linear scRGB: half-float HDR desktops
  RgbFullG2084P2020 = 12,  // HDR10: PQ with BT.2020 primaries
};

struct ConverterSpec {
  PixelFormat input_format = PixelFormat::B8G8R8A8_UNORM;
  Size source;
  Size output;
  std::uint32_t fps = 30;
  RectI destination;  // where the scaled source goes in the output; the rest is black
  std::size_t outputs = 8;
  // Turns the input clockwise before scaling (the video processor's stream rotation); source
  // stays the input's own size, destination is in the output.
  DisplayRotation rotation = DisplayRotation::Identity;
};

// Scales and converts full-range RGB into BT.709 studio-range NV12 (black bars 16/128/128).
struct INv12Converter {
  virtual ~INv12Converter() = default;
  // The source-sized texture that captures are copied into and the cursor is drawn onto.
  virtual ITexture& input_texture() = 0;
  virtual TextureRef output(std::size_t index) = 0;
  // VideoProcessorBlt of the input into output `index`.
  virtual std::expected<void, PlatformError> blt(std::size_t index) = 0;
};

}  // namespace cvx::platform
