#pragma once

#include <cstdint>
#include <vector>

#include "platform/texture.h"

namespace cvx::platform::linux_ {

// A texture in memory. NV12 keeps its Y plane (pitch bytes per row) followed by the interleaved
// UV plane (same pitch, half the rows, rounded up).
class CpuTexture final : public ITexture {
 public:
  CpuTexture(Size size, PixelFormat format);

  Size size() const override { return size_; }
  PixelFormat format() const override { return format_; }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint32_t pitch() const { return pitch_; }
  // NV12 only: the UV plane.
  std::uint8_t* uv() { return bytes_.data() + std::size_t{pitch_} * size_.h; }
  const std::uint8_t* uv() const { return bytes_.data() + std::size_t{pitch_} * size_.h; }
  std::uint32_t uv_rows() const { return (size_.h + 1) / 2; }

  static std::uint32_t bytes_per_pixel(PixelFormat format);

 private:
  Size size_;
  PixelFormat format_;
  std::uint32_t pitch_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace cvx::platform::linux_
