#include "media/convert.h"

#include <gtest/gtest.h>

#include "media/fake_video.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;

TEST(FitLetterbox, KeepsAspectRatioCentredOnEvenSizes) {
  struct Case {
    std::uint32_t sw, sh, ow, oh;
    LetterboxRect expected;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},  // same size: whole output
      {2560, 1080, 1280, 720, {0, 90, 1280, 540}},   // wider: bars above and below
      {1080, 1920, 1280, 720, {438, 0, 404, 720}},   // taller: bars left and right
      {1366, 768, 1280, 720, {0, 1, 1280, 718}},
      {2000, 1000, 1280, 720, {0, 40, 1280, 640}},
      {2560, 1440, 1920, 1080, {0, 0, 1920, 1080}},
      {1, 1, 1280, 720, {280, 0, 720, 720}},
      {0, 0, 1280, 720, {0, 0, 0, 0}},  // no aspect ratio: empty, never a division by zero
      {0, 100, 1280, 720, {0, 0, 0, 0}},
      {100, 0, 1280, 720, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_letterbox(c.sw, c.sh, c.ow, c.oh), c.expected)
        << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh;
  }
}

D3dDevice fake_device(std::shared_ptr<test::FakeDevice> device) {
  return {device, device->device_luid};
}

TEST(CreateNv12Converter, PassesSizesAndTheLetterboxAndMapsFailingSteps) {
  auto device = std::make_shared<test::FakeDevice>();
  auto converter =
      create_nv12_converter(fake_device(device), PixelFormat::R8G8B8A8_UNORM, 2000, 1000, 1280, 720, 60);
  ASSERT_TRUE(converter) << converter.error().with_causes();
  ASSERT_EQ(device->record->specs.size(), 1u);
  const auto& setup = device->record->specs[0];
  EXPECT_EQ(setup.input_format, PixelFormat::R8G8B8A8_UNORM);
  EXPECT_EQ(setup.source, (platform::Size{2000, 1000}));
  EXPECT_EQ(setup.output, (platform::Size{1280, 720}));
  EXPECT_EQ(setup.fps, 60u);
  EXPECT_EQ(setup.destination, (platform::RectI{0, 40, 1280, 680}));
  EXPECT_EQ(setup.outputs, 8u);
  EXPECT_EQ(converter->input_width, 2000u);

  struct Case {
    platform::ConverterStage stage;
    std::string expected;
  };
  const Case cases[] = {
      {platform::ConverterStage::Enumerator, "enumerador do processador de vídeo: E"},
      {platform::ConverterStage::Processor, "processador de vídeo: E"},
      {platform::ConverterStage::InputTexture, "E"},
      {platform::ConverterStage::OutputView, "E"},
  };
  for (const auto& c : cases) {
    device->converter_error = platform::StagedError<platform::ConverterStage>{c.stage, {5, "E"}};
    auto failed = create_nv12_converter(fake_device(device), PixelFormat::B8G8R8A8_UNORM, 64, 64, 64, 64, 30);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().with_causes(), c.expected);
  }
}

TEST(CreateNv12Converter, ZeroSizesFailWithAMessageBeforeReachingTheDevice) {
  auto device = std::make_shared<test::FakeDevice>();
  const std::uint32_t cases[][4] = {{0, 720, 1280, 720},
                                    {1280, 0, 1280, 720},
                                    {1280, 720, 0, 720},
                                    {1280, 720, 1280, 0},
                                    {4000, 2, 1280, 720}};  // the last: letterbox height 0
  for (const auto& c : cases) {
    auto failed =
        create_nv12_converter(fake_device(device), PixelFormat::B8G8R8A8_UNORM, c[0], c[1], c[2], c[3], 30);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("tamanho inválido para a conversão"))
        << failed.error().message;
  }
  EXPECT_TRUE(device->record->specs.empty());
}

TEST(ConvertToNv12, WritesTheRingInTurnAndNamesAFailedBlt) {
  auto device = std::make_shared<test::FakeDevice>();
  auto converter =
      create_nv12_converter(fake_device(device), PixelFormat::B8G8R8A8_UNORM, 64, 64, 64, 64, 30);
  ASSERT_TRUE(converter);
  auto* port = device->last_converter;
  std::vector<platform::TextureRef> returned;
  for (int i = 0; i < 9; ++i) {
    auto out = convert_to_nv12(*converter);
    ASSERT_TRUE(out);
    returned.push_back(*out);
  }
  EXPECT_EQ(port->blts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
  EXPECT_EQ(returned[8], returned[0]);  // the ninth conversion writes the first output again
  EXPECT_NE(returned[1], returned[0]);

  port->blt_error = platform::PlatformError{9, "device removed"};
  auto failed = convert_to_nv12(*converter);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().with_causes(), "VideoProcessorBlt: device removed");
}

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
