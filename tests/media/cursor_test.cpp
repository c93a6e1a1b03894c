/*
 * Tests the cursor helpers: how cursor_clip_rect maps a pixel-space cursor box to clip
 * coordinates, and the message create_cursor_overlay returns when FakeDevice fails a chosen stage.
 */
#include "media/cursor.h"

#include <gtest/gtest.h>

#include "media/fake_video.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;

// x maps as 2x/fw - 1 and y as 1 - 2y/fh, since clip y grows upward; the far corner uses x+cw and
// y+ch. For (-16, -8) in 100x100: x0 = -0.32 - 1 = -1.32, y0 = 1 + 0.16 = 1.16, x1 = 0.32 - 1 =
// -0.68, y1 = 1 - 0.48 = 0.52.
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
  // The shader stage adds the compiler's log after the error text. The target view adds only its
  // prefix, and the blend state returns the bare error.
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

}  // namespace
}  // namespace cvx::media
