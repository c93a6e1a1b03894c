#pragma once

// The tone mapper as every system's device must run it: each pixel is tone_map_pixel of the
// source's, within one level of 255. The same cases run on the processor's device here and on
// Direct3D 11 under Wine, each read back through the device.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/gpu.h"
#include "platform/tone_map.h"

namespace cvx::test {

struct ToneMapDeviceCase {
  const char* name;
  platform::PixelFormat format;  // R16G16B16A16_FLOAT or R10G10B10A2_UNORM
  platform::Rgb texel;           // the source's channels (10-bit ones as code / 1023)
  platform::ImageColor color;
};

inline const ToneMapDeviceCase kToneMapDeviceCases[] = {
    {"scRGB black",
     platform::PixelFormat::R16G16B16A16_FLOAT,
     {0, 0, 0},
     {platform::ColorSpace::RgbFullG10P709, 200}},
    {"scRGB SDR white at 200 nits",
     platform::PixelFormat::R16G16B16A16_FLOAT,
     {2.5f, 2.5f, 2.5f},
     {platform::ColorSpace::RgbFullG10P709, 200}},
    {"scRGB SDR colour at 480 nits",
     platform::PixelFormat::R16G16B16A16_FLOAT,
     {1.25f, 0.5f, 0.125f},
     {platform::ColorSpace::RgbFullG10P709, 480}},
    {"scRGB highlight at 1000 nits with a negative channel",
     platform::PixelFormat::R16G16B16A16_FLOAT,
     {12.5f, 3.0f, -0.5f},
     {platform::ColorSpace::RgbFullG10P709, 80}},
    {"HDR10 SDR white at 200 nits",
     platform::PixelFormat::R10G10B10A2_UNORM,
     {592 / 1023.0f, 592 / 1023.0f, 592 / 1023.0f},
     {platform::ColorSpace::RgbFullG2084P2020, 200}},
    {"HDR10 highlight at 1000 nits",
     platform::PixelFormat::R10G10B10A2_UNORM,
     {769 / 1023.0f, 769 / 1023.0f, 769 / 1023.0f},
     {platform::ColorSpace::RgbFullG2084P2020, 200}},
    {"HDR10 BT.2020 green",
     platform::PixelFormat::R10G10B10A2_UNORM,
     {0, 520 / 1023.0f, 0},
     {platform::ColorSpace::RgbFullG2084P2020, 200}},
};

// The bytes of one texel of the case, as the format stores it (alpha 1).
inline std::vector<std::uint8_t> tone_map_texel(const ToneMapDeviceCase& c) {
  std::vector<std::uint8_t> bytes;
  if (c.format == platform::PixelFormat::R16G16B16A16_FLOAT) {
    const std::uint16_t halfs[4] = {platform::half_from_float(c.texel.r),
                                    platform::half_from_float(c.texel.g),
                                    platform::half_from_float(c.texel.b), platform::half_from_float(1.0f)};
    bytes.resize(sizeof halfs);
    std::memcpy(bytes.data(), halfs, sizeof halfs);
  } else {
    const auto code = [](float v) { return static_cast<std::uint32_t>(std::lround(v * 1023.0f)); };
    const std::uint32_t packed = code(c.texel.r) | code(c.texel.g) << 10 | code(c.texel.b) << 20 | 3u << 30;
    bytes.resize(sizeof packed);
    std::memcpy(bytes.data(), &packed, sizeof packed);
  }
  return bytes;
}

// `fill` writes one texel over a whole texture; `read` gives the B8G8R8A8 pixel (x, y) as
// A<<24 | R<<16 | G<<8 | B.
inline void run_tone_map_cases(
    platform::IDevice& device,
    const std::function<void(platform::ITexture&, const std::vector<std::uint8_t>&)>& fill,
    const std::function<std::uint32_t(platform::ITexture&, std::uint32_t, std::uint32_t)>& read) {
  constexpr platform::Size kSize{8, 4};
  for (const auto& c : kToneMapDeviceCases) {
    SCOPED_TRACE(c.name);
    auto source = device.create_texture(kSize, c.format);
    auto target = device.create_texture(kSize, platform::PixelFormat::B8G8R8A8_UNORM);
    ASSERT_TRUE(source && target);
    fill(**source, tone_map_texel(c));
    auto mapper = device.create_tone_mapper(**source, **target, c.color);
    ASSERT_TRUE(mapper) << mapper.error().text;
    (*mapper)->render();
    // The source as the texture holds it: a half-float rounds, a 10-bit channel is its code.
    platform::Rgb stored = c.texel;
    if (c.format == platform::PixelFormat::R16G16B16A16_FLOAT) {
      stored = {platform::float_from_half(platform::half_from_float(c.texel.r)),
                platform::float_from_half(platform::half_from_float(c.texel.g)),
                platform::float_from_half(platform::half_from_float(c.texel.b))};
    }
    const auto expected = platform::tone_map_pixel(stored, c.color);
    const auto level = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
    for (std::uint32_t y = 0; y < kSize.h; ++y) {
      for (std::uint32_t x = 0; x < kSize.w; ++x) {
        const std::uint32_t got = read(**target, x, y);
        EXPECT_NEAR(static_cast<int>(got >> 16 & 0xFF), level(expected.r), 1) << "red at " << x << "," << y;
        EXPECT_NEAR(static_cast<int>(got >> 8 & 0xFF), level(expected.g), 1) << "green at " << x << "," << y;
        EXPECT_NEAR(static_cast<int>(got & 0xFF), level(expected.b), 1) << "blue at " << x << "," << y;
      }
    }
  }
}

}  // namespace cvx::test
