// The Linux CPU device's cursor overlay through the media side's cursor functions.
#include <gtest/gtest.h>

#include <cstring>

#include "media/cursor.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;

std::uint32_t pixel(const platform::linux_::CpuTexture& t, std::uint32_t x, std::uint32_t y) {
  const auto* p = t.data() + std::size_t{y} * t.pitch() + x * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

TEST(CpuCursorOverlay, BlendsAtThePositionClippedByTheFrameAndDrawsNothingBeforeAnImage) {
  auto device = std::make_shared<platform::linux_::CpuDevice>();
  const D3dDevice d{device, device->luid()};
  auto texture = device->create_texture({8, 8}, PixelFormat::B8G8R8A8_UNORM);
  ASSERT_TRUE(texture);
  auto& target = dynamic_cast<platform::linux_::CpuTexture&>(**texture);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      std::memcpy(target.data() + y * target.pitch() + x * 4, "\x40\x40\x40\xFF", 4);

  auto overlay = create_cursor_overlay(d, target, 8, 8);
  ASSERT_TRUE(overlay) << overlay.error().with_causes();
  draw_cursor(*overlay, 0, 0);  // no image yet
  EXPECT_EQ(pixel(target, 0, 0), 0xFF404040u);

  // 2x2: opaque white, transparent, half-transparent red, opaque black.
  PointerShape shape{{0xFFFFFFFF, 0x00000000, 0x80FF0000, 0xFF000000}, 2, 2, 0, 0};
  ASSERT_TRUE(update_cursor_texture(*overlay, shape));
  draw_cursor(*overlay, 7, -1);  // only the lower-left pixel (half red) lands inside, at (7, 0)
  EXPECT_EQ(pixel(target, 7, 0), 0xFFA02020u);
  EXPECT_EQ(pixel(target, 6, 0), 0xFF404040u);

  draw_cursor(*overlay, 2, 3);
  EXPECT_EQ(pixel(target, 2, 3), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(target, 3, 3), 0xFF404040u);  // transparent: unchanged
  EXPECT_EQ(pixel(target, 3, 4), 0xFF000000u);

  // A bad image fails and keeps the old one.
  EXPECT_FALSE(update_cursor_texture(*overlay, PointerShape{{1, 2, 3}, 2, 2, 0, 0}));
  EXPECT_EQ(overlay->cursor_width, 2u);
}

}  // namespace
}  // namespace cvx::media
