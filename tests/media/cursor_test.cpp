#include "media/cursor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/fake_video.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;

TEST(CursorClipRect, MapsPixelsToClipCoordinates) {
  struct Case {
    std::int32_t x, y;
    std::uint32_t fw, fh, cw, ch;
    platform::ClipRect expected;
  };
  const Case cases[] = {
      {0, 0, 1920, 1080, 32, 32, {-1.0f, 1.0f, 2.0f * 32 / 1920 - 1, 1 - 2.0f * 32 / 1080}},
      {960, 540, 1920, 1080, 32, 32, {0.0f, 0.0f, 2.0f * 992 / 1920 - 1, 1 - 2.0f * 572 / 1080}},
      {-16, -8, 100, 100, 32, 32, {-1.32f, 1.16f, -0.68f, 0.52f}},  // partly outside: the viewport clips
      {1900,
       1070,
       1920,
       1080,
       32,
       32,
       {2.0f * 1900 / 1920 - 1, 1 - 2.0f * 1070 / 1080, 2.0f * 1932 / 1920 - 1, 1 - 2.0f * 1102 / 1080}},
  };
  for (const auto& c : cases) {
    const auto r = cursor_clip_rect(c.x, c.y, c.fw, c.fh, c.cw, c.ch);
    EXPECT_FLOAT_EQ(r.x0, c.expected.x0) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(r.y0, c.expected.y0);
    EXPECT_FLOAT_EQ(r.x1, c.expected.x1);
    EXPECT_FLOAT_EQ(r.y1, c.expected.y1);
  }
  // The example: at (0, 0) of 1920x1080 a 32x32 image covers clip x from -1 to about -0.967.
  EXPECT_NEAR(cursor_clip_rect(0, 0, 1920, 1080, 32, 32).x1, -0.967, 0.001);
}

TEST(CreateCursorOverlay, NamesTheFailingStep) {
  auto device = std::make_shared<test::FakeDevice>();
  const D3dDevice d{device, 1};
  test::FakeTexture target({64, 64}, PixelFormat::B8G8R8A8_UNORM);
  struct Case {
    platform::CursorOverlayError error;
    std::string expected;
  };
  const Case cases[] = {
      {{platform::CursorStage::CompileShader, {1, "Erro não especificado"}, "x(1): syntax error"},
       "shader do cursor: Erro não especificado x(1): syntax error"},
      {{platform::CursorStage::TargetView, {2, "parâmetro inválido"}, {}},
       "alvo do cursor: parâmetro inválido"},
      {{platform::CursorStage::BlendState, {3, "sem memória"}, {}}, "sem memória"},
  };
  for (const auto& c : cases) {
    device->cursor_error = c.error;
    auto failed = create_cursor_overlay(d, target, 64, 64);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().with_causes(), c.expected);
  }
}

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
