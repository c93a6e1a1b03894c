// The Linux CPU device's converter through the media side's conversion.
#include <gtest/gtest.h>

#include "media/convert.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;

// The CPU converter against the colour contract: BT.709 studio range, black bars 16/128/128.
struct Nv12Pixel {
  int y, u, v;
};

Nv12Pixel at(const platform::linux_::CpuTexture& t, std::uint32_t x, std::uint32_t y) {
  const auto* uv = t.uv() + std::size_t{y / 2} * t.pitch() + (x / 2) * 2;
  return {t.data()[std::size_t{y} * t.pitch() + x], uv[0], uv[1]};
}

void fill(platform::linux_::CpuTexture& t, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  for (std::uint32_t y = 0; y < t.size().h; ++y) {
    for (std::uint32_t x = 0; x < t.size().w; ++x) {
      auto* p = t.data() + std::size_t{y} * t.pitch() + x * 4;
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  }
}

TEST(CpuNv12Converter, ConvertsToBt709StudioRangeWithBlackBars) {
  auto device = std::make_shared<platform::linux_::CpuDevice>();
  const D3dDevice d{device, device->luid()};
  struct Colour {
    const char* name;
    std::uint8_t b, g, r;
    Nv12Pixel expected;
  };
  const Colour colours[] = {
      {"white", 255, 255, 255, {235, 128, 128}}, {"black", 0, 0, 0, {16, 128, 128}},
      {"red", 0, 0, 255, {63, 102, 240}},        {"green", 0, 255, 0, {173, 42, 26}},
      {"blue", 255, 0, 0, {32, 240, 118}},
  };
  for (const auto& c : colours) {
    // 2000x1000 into 1280x720: the picture covers rows 40..679.
    auto converter = create_nv12_converter(d, PixelFormat::B8G8R8A8_UNORM, 2000, 1000, 1280, 720, 30);
    ASSERT_TRUE(converter) << converter.error().with_causes();
    fill(dynamic_cast<platform::linux_::CpuTexture&>(converter->input_texture()), c.b, c.g, c.r);
    auto out = convert_to_nv12(*converter);
    ASSERT_TRUE(out) << out.error().with_causes();
    const auto& nv12 = dynamic_cast<const platform::linux_::CpuTexture&>(**out);
    EXPECT_EQ(nv12.size(), (platform::Size{1280, 720}));
    const auto inside = at(nv12, 640, 360);
    EXPECT_NEAR(inside.y, c.expected.y, 1) << c.name;
    EXPECT_NEAR(inside.u, c.expected.u, 1) << c.name;
    EXPECT_NEAR(inside.v, c.expected.v, 1) << c.name;
    for (auto [x, y] : {std::pair{0u, 0u}, {1279u, 39u}, {600u, 680u}, {5u, 719u}}) {
      const auto bar = at(nv12, x, y);
      EXPECT_EQ(bar.y, 16) << c.name << " bar at " << x << "," << y;
      EXPECT_EQ(bar.u, 128);
      EXPECT_EQ(bar.v, 128);
    }
  }
}

TEST(CpuNv12Converter, AcceptsEveryInputFormatOfTheFormatTable) {
  auto device = std::make_shared<platform::linux_::CpuDevice>();
  const D3dDevice d{device, device->luid()};
  struct Case {
    PixelFormat format;
    std::vector<std::uint8_t> white_pixel;
  };
  const Case cases[] = {
      {PixelFormat::B8G8R8A8_UNORM, {255, 255, 255, 255}},
      {PixelFormat::B8G8R8X8_UNORM, {255, 255, 255, 0}},
      {PixelFormat::R8G8B8A8_UNORM, {255, 255, 255, 255}},
      {PixelFormat::R10G10B10A2_UNORM, {0xFF, 0xFF, 0xFF, 0xFF}},
      {PixelFormat::R16G16B16A16_FLOAT, {0x00, 0x3C, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x3C}},  // 1.0
  };
  for (const auto& c : cases) {
    auto converter = create_nv12_converter(d, c.format, 64, 32, 64, 32, 30);
    ASSERT_TRUE(converter) << static_cast<int>(c.format);
    auto& in = dynamic_cast<platform::linux_::CpuTexture&>(converter->input_texture());
    for (std::uint32_t y = 0; y < 32; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        std::copy(c.white_pixel.begin(), c.white_pixel.end(),
                  in.data() + std::size_t{y} * in.pitch() + x * c.white_pixel.size());
      }
    }
    auto out = convert_to_nv12(*converter);
    ASSERT_TRUE(out) << static_cast<int>(c.format);
    const auto p = at(dynamic_cast<const platform::linux_::CpuTexture&>(**out), 10, 10);
    EXPECT_NEAR(p.y, 235, 1) << static_cast<int>(c.format);
    EXPECT_NEAR(p.u, 128, 1);
    EXPECT_NEAR(p.v, 128, 1);
  }
  EXPECT_FALSE(create_nv12_converter(d, PixelFormat::NV12, 64, 32, 64, 32, 30));
}

// Only the rows that changed are converted again: every output of the ring, whenever it comes
// round, must still equal a fresh conversion of the current input, also through scaling.
TEST(CpuNv12Converter, EveryOutputOfTheRingMatchesAFreshConversionWhileRowsChange) {
  auto device = std::make_shared<platform::linux_::CpuDevice>();
  const D3dDevice d{device, device->luid()};
  struct Case {
    const char* name;
    std::uint32_t sw, sh, ow, oh;
  };
  const Case cases[] = {{"same size", 64, 34, 64, 34}, {"scaled, odd height", 128, 69, 64, 34}};
  for (const auto& c : cases) {
    auto converter = create_nv12_converter(d, PixelFormat::B8G8R8A8_UNORM, c.sw, c.sh, c.ow, c.oh, 30);
    ASSERT_TRUE(converter) << c.name;
    auto& in = dynamic_cast<platform::linux_::CpuTexture&>(converter->input_texture());
    fill(in, 40, 80, 120);
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int step = 0; step < 3 * static_cast<int>(kNv12RingSize); ++step) {
      // A few rows change between frames, the last one included now and then; some frames none.
      for (std::uint32_t n = next() % 4; n > 0; --n) {
        const std::uint32_t y = step % 5 == 4 ? c.sh - 1 : next() % c.sh;
        for (std::uint32_t x = next() % c.sw; x < c.sw; x += 1 + next() % 5) {
          auto* p = in.data() + std::size_t{y} * in.pitch() + x * 4;
          p[0] = static_cast<std::uint8_t>(next()), p[1] = static_cast<std::uint8_t>(next());
          p[2] = static_cast<std::uint8_t>(next());
        }
      }
      auto out = convert_to_nv12(*converter);
      ASSERT_TRUE(out);
      auto fresh = create_nv12_converter(d, PixelFormat::B8G8R8A8_UNORM, c.sw, c.sh, c.ow, c.oh, 30);
      ASSERT_TRUE(fresh);
      device->copy_to(in, fresh->input_texture(), c.sw, c.sh);
      auto expected = convert_to_nv12(*fresh);
      ASSERT_TRUE(expected);
      const auto& got = dynamic_cast<const platform::linux_::CpuTexture&>(**out);
      const auto& want = dynamic_cast<const platform::linux_::CpuTexture&>(**expected);
      const std::size_t bytes = std::size_t{got.pitch()} * (c.oh + got.uv_rows());
      ASSERT_EQ(std::vector<std::uint8_t>(got.data(), got.data() + bytes),
                std::vector<std::uint8_t>(want.data(), want.data() + bytes))
          << c.name << ", frame " << step;
    }
  }
}

}  // namespace
}  // namespace cvx::media
