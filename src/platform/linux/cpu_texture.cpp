/*
 * Sizes and zero-fills the storage of CpuTexture. NV12 uses one byte per luma sample plus an
 * interleaved chroma plane of half the height, while every other format uses a fixed byte count
 * per pixel.
 */
#include "platform/linux/cpu_texture.h"

namespace cvx::platform::linux_ {

std::uint32_t CpuTexture::bytes_per_pixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::NV12:
      // For NV12 this counts luma bytes only.
      return 1;
    case PixelFormat::R16G16B16A16_FLOAT:
      return 8;
    default:
      return 4;
  }
}

CpuTexture::CpuTexture(Size size, PixelFormat format) : size_(size), format_(format) {
  if (format == PixelFormat::NV12) {
    // Rounded up to even so that the last U,V pair fits: a 5x5 texture gets pitch 6 and 6 * (5 +
    // 3) = 48 bytes.
    pitch_ = (size.w + 1) & ~1u;
    bytes_.assign(std::size_t{pitch_} * (size.h + (size.h + 1) / 2), 0);
  } else {
    // Rows carry no padding.
    pitch_ = size.w * bytes_per_pixel(format);
    bytes_.assign(std::size_t{pitch_} * size.h, 0);
  }
}

}  // namespace cvx::platform::linux_
