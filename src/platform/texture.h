#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace cvx::platform {

struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Size&) const = default;
};

// Pixel formats keep their DXGI numbers, so the Windows side has nothing to translate.
enum class PixelFormat : std::uint32_t {
  R16G16B16A16_FLOAT = 10,
  R10G10B10A2_UNORM = 24,
  R8G8B8A8_UNORM = 28,
  B8G8R8A8_UNORM = 87,
  B8G8R8X8_UNORM = 88,
  NV12 = 103,
};

// How a display shows its unrotated image, clockwise (DXGI_MODE_ROTATION's values).
enum class DisplayRotation : std::uint32_t {
  Unspecified = 0,
  Identity = 1,
  Rotate90 = 2,
  Rotate180 = 3,
  Rotate270 = 4,
};

// An image owned by the video device (a GPU texture on Windows, a memory buffer here).
struct ITexture {
  virtual Size size() const = 0;
  virtual PixelFormat format() const = 0;
  virtual ~ITexture() = default;
};
using TextureRef = std::shared_ptr<ITexture>;

// A readable view of a texture's pixels; `unmap` is called once the reader is done.
struct MappedImage {
  const std::uint8_t* data = nullptr;
  std::uint32_t row_pitch = 0;
  Size size;
  PixelFormat format = PixelFormat::B8G8R8A8_UNORM;
  std::shared_ptr<void> keep_alive;  // releases the mapping when the last copy goes
};

}  // namespace cvx::platform
