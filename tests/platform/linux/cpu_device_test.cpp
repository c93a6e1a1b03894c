#include "platform/linux/cpu_device.h"

#include <gtest/gtest.h>

#include "platform/linux/cpu_texture.h"

namespace cvx::platform::linux_ {
namespace {

void fill(CpuTexture& t, std::uint8_t value) {
  std::fill(t.data(), t.data() + std::size_t{t.pitch()} * t.size().h, value);
}

std::uint8_t byte_at(const CpuTexture& t, std::uint32_t x, std::uint32_t y) {
  return t.data()[std::size_t{y} * t.pitch() + x * CpuTexture::bytes_per_pixel(t.format())];
}

TEST(CpuDevice, CopyIsBoundedByBothTexturesAndTheBox) {
  CpuDevice device;
  struct Case {
    Size src, dst;
    std::uint32_t right, bottom;
    std::uint32_t copied_w, copied_h;
  };
  const Case cases[] = {
      {{8, 8}, {8, 8}, 8, 8, 8, 8},
      {{16, 16}, {8, 8}, 16, 16, 8, 8},  // a larger source is cut at the right and bottom
      {{4, 4}, {8, 8}, 4, 4, 4, 4},      // a smaller one leaves the rest as it was
      {{8, 8}, {8, 8}, 3, 2, 3, 2},
  };
  for (const auto& c : cases) {
    CpuTexture src(c.src, PixelFormat::B8G8R8A8_UNORM), dst(c.dst, PixelFormat::B8G8R8X8_UNORM);
    fill(src, 0xAA);
    fill(dst, 0x11);
    device.copy_to(src, dst, c.right, c.bottom);
    for (std::uint32_t y = 0; y < c.dst.h; ++y) {
      for (std::uint32_t x = 0; x < c.dst.w; ++x) {
        const bool inside = x < c.copied_w && y < c.copied_h;
        ASSERT_EQ(byte_at(dst, x, y), inside ? 0xAA : 0x11) << x << "," << y;
      }
    }
  }
  // Different pixel sizes: nothing happens, as the GPU ignores such a copy.
  CpuTexture wide({4, 4}, PixelFormat::R16G16B16A16_FLOAT), dst({4, 4}, PixelFormat::B8G8R8A8_UNORM);
  fill(wide, 0xAA);
  device.copy_to(wide, dst, 4, 4);
  EXPECT_EQ(byte_at(dst, 0, 0), 0);
}

TEST(CpuGpuSystem, OneHardwareAdapterShowingEveryMonitor) {
  CpuGpuSystem gpu([] { return std::vector<MonitorId>{1, 2}; });
  const auto adapters = gpu.all_adapters();
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0]->desc().flags & kAdapterFlagSoftware, 0u);
  EXPECT_EQ(adapters[0]->desc().luid, kCpuLuid);
  for (MonitorId m : {1, 2}) {
    auto found = gpu.adapter_for_monitor(m);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->adapter, adapters[0]);
  }
  auto none = gpu.adapter_for_monitor(3);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto device = gpu.create_device(nullptr);
  ASSERT_TRUE(device);
  EXPECT_EQ((*device)->luid(), kCpuLuid);
}

}  // namespace
}  // namespace cvx::platform::linux_
