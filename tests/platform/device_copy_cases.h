#pragma once

// The video device's copy between textures, as every system's device must do it: bounded by
// both textures and by the box, a larger source cut, a smaller one leaving the rest as it was,
// and textures of different pixel sizes left alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "platform/gpu.h"

namespace cvx::test {

struct DeviceCopyCase {
  platform::Size src, dst;
  std::uint32_t right, bottom;
  std::uint32_t copied_w, copied_h;
};

inline const DeviceCopyCase kDeviceCopyCases[] = {
    {{8, 8}, {8, 8}, 8, 8, 8, 8},
    {{16, 16}, {8, 8}, 16, 16, 8, 8},  // a larger source is cut at the right and bottom
    {{4, 4}, {8, 8}, 4, 4, 4, 4},      // a smaller one leaves the rest as it was
    {{8, 8}, {8, 8}, 3, 2, 3, 2},
};

// `fill` sets every byte of a texture; `first_byte` reads the first byte of pixel (x, y). The
// sources are B8G8R8A8, the destinations `dst_format`.
inline void run_device_copy_cases(
    platform::IDevice& device, platform::PixelFormat dst_format,
    const std::function<void(platform::ITexture&, std::uint8_t)>& fill,
    const std::function<std::uint8_t(platform::ITexture&, std::uint32_t, std::uint32_t)>& first_byte) {
  using platform::PixelFormat;
  for (const auto& c : kDeviceCopyCases) {
    auto src = device.create_texture(c.src, PixelFormat::B8G8R8A8_UNORM);
    auto dst = device.create_texture(c.dst, dst_format);
    ASSERT_TRUE(src && dst);
    fill(**src, 0xAA);
    fill(**dst, 0x11);
    device.copy_to(**src, **dst, c.right, c.bottom);
    for (std::uint32_t y = 0; y < c.dst.h; ++y) {
      for (std::uint32_t x = 0; x < c.dst.w; ++x) {
        const bool inside = x < c.copied_w && y < c.copied_h;
        ASSERT_EQ(first_byte(**dst, x, y), inside ? 0xAA : 0x11) << x << "," << y;
      }
    }
  }
  // Different pixel sizes: nothing happens, as the GPU ignores such a copy.
  auto wide = device.create_texture({4, 4}, PixelFormat::R16G16B16A16_FLOAT);
  auto dst = device.create_texture({4, 4}, PixelFormat::B8G8R8A8_UNORM);
  ASSERT_TRUE(wide && dst);
  fill(**wide, 0xAA);
  fill(**dst, 0);
  device.copy_to(**wide, **dst, 4, 4);
  EXPECT_EQ(first_byte(**dst, 0, 0), 0);
}

}  // namespace cvx::test
