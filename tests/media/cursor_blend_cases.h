#pragma once

// The cursor overlay's blending, as every system's device must do it: the same cases run on the
// Linux processor device and on Direct3D 11 under Wine, each read back pixel for pixel.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "media/cursor.h"

namespace cvx::test {

inline constexpr platform::Size kBlendFrame{8, 8};

// 2x2: opaque white, transparent, half-transparent red, opaque black.
inline const media::PointerShape kBlendShape{{0xFFFFFFFF, 0x00000000, 0x80FF0000, 0xFF000000}, 2, 2, 0, 0};

struct CursorBlendCase {
  const char* name;
  std::uint32_t background;  // A<<24 | R<<16 | G<<8 | B, everywhere before the draw
  bool with_image;
  std::int32_t x, y;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>
      changed;  // every other pixel keeps the background
};

inline const CursorBlendCase kCursorBlendCases[] = {
    {"before the first image nothing is drawn", 0xFF404040, false, 0, 0, {}},
    {"inside the frame: colour over, transparent leaves, half blends",
     0xFF404040,
     true,
     2,
     3,
     {{{2, 3}, 0xFFFFFFFF}, {{2, 4}, 0xFFA02020}, {{3, 4}, 0xFF000000}}},
    {"past the top right corner only the lower-left pixel lands",
     0xFF404040,
     true,
     7,
     -1,
     {{{7, 0}, 0xFFA02020}}},
    {"past the bottom left corner only the right column lands",
     0xFF404040,
     true,
     -1,
     6,
     {{{0, 7}, 0xFF000000}}},
    {"half red over another colour",
     0xFF102030,
     true,
     5,
     5,
     {{{5, 5}, 0xFFFFFFFF}, {{5, 6}, 0xFF881018}, {{6, 6}, 0xFF000000}}},
    {"the target's own alpha is blended too",
     0x80404040,
     true,
     0,
     0,
     {{{0, 0}, 0xFFFFFFFF}, {{0, 1}, 0xC0A02020}, {{1, 1}, 0xFF000000}}},
};

// Runs every case on a fresh 8x8 BGRA target of the device; `fill` paints the whole target with
// one colour. The target is read back through the device.
inline void run_cursor_blend_cases(const media::D3dDevice& device,
                                   const std::function<void(platform::ITexture&, std::uint32_t)>& fill) {
  for (const auto& c : kCursorBlendCases) {
    SCOPED_TRACE(c.name);
    auto target = device.device->create_texture(kBlendFrame, platform::PixelFormat::B8G8R8A8_UNORM);
    ASSERT_TRUE(target) << target.error().text;
    fill(**target, c.background);
    auto overlay = media::create_cursor_overlay(device, **target, kBlendFrame.w, kBlendFrame.h);
    ASSERT_TRUE(overlay) << overlay.error().with_causes();
    if (c.with_image) {
      auto set = media::update_cursor_texture(*overlay, kBlendShape);
      ASSERT_TRUE(set) << set.error().with_causes();
    }
    media::draw_cursor(*overlay, c.x, c.y);
    auto image = device.device->map_for_read(**target);
    ASSERT_TRUE(image) << image.error().text;
    for (std::uint32_t y = 0; y < kBlendFrame.h; ++y) {
      for (std::uint32_t x = 0; x < kBlendFrame.w; ++x) {
        const auto* p = image->data + std::size_t{y} * image->row_pitch + x * 4;
        const std::uint32_t got =
            std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
        const auto it = c.changed.find({x, y});
        const std::uint32_t expected = it == c.changed.end() ? c.background : it->second;
        EXPECT_EQ(got, expected) << "pixel " << x << "," << y;
      }
    }
  }
}

}  // namespace cvx::test
