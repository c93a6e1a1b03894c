// The Linux CPU device's cursor overlay through the media side's cursor functions.
#include <gtest/gtest.h>

#include <cstring>

#include "media/cursor.h"
#include "media/cursor_blend_cases.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;

void fill_colour(platform::ITexture& texture, std::uint32_t colour) {
  auto& t = dynamic_cast<platform::linux_::CpuTexture&>(texture);
  for (std::uint32_t y = 0; y < t.size().h; ++y)
    for (std::uint32_t x = 0; x < t.size().w; ++x) std::memcpy(t.data() + y * t.pitch() + x * 4, &colour, 4);
}

TEST(CpuCursorOverlay, BlendsAtThePositionClippedByTheFrameAndDrawsNothingBeforeAnImage) {
  auto device = std::make_shared<platform::linux_::CpuDevice>();
  test::run_cursor_blend_cases(D3dDevice{device, device->luid()}, fill_colour);
}

TEST(CpuCursorOverlay, ABadImageFailsAndKeepsTheOldOne) {
  auto device = std::make_shared<platform::linux_::CpuDevice>();
  const D3dDevice d{device, device->luid()};
  auto texture = device->create_texture({8, 8}, PixelFormat::B8G8R8A8_UNORM);
  ASSERT_TRUE(texture);
  fill_colour(**texture, 0xFF404040);
  auto overlay = create_cursor_overlay(d, **texture, 8, 8);
  ASSERT_TRUE(overlay) << overlay.error().with_causes();
  ASSERT_TRUE(update_cursor_texture(*overlay, test::kBlendShape));
  EXPECT_FALSE(update_cursor_texture(*overlay, PointerShape{{1, 2, 3}, 2, 2, 0, 0}));
  EXPECT_EQ(overlay->cursor_width, 2u);
  draw_cursor(*overlay, 0, 0);
  auto& target = dynamic_cast<platform::linux_::CpuTexture&>(**texture);
  std::uint32_t first = 0;
  std::memcpy(&first, target.data(), 4);
  EXPECT_EQ(first, 0xFFFFFFFFu);  // the old image's white corner
}

}  // namespace
}  // namespace cvx::media
