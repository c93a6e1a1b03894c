// The Direct3D 11 device and the GPU list on the system's own DXGI (under Wine: its Direct3D on
// the X server's OpenGL).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "media/brightness.h"
#include "media/cursor_blend_cases.h"
#include "media/gpu_list.h"
#include "media/windows/windows_video.h"
#include "platform/device_copy_cases.h"
#include "platform/tone_map_cases.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;

// For each adapter DXGI lists, the test checks that it has a name and a LUID no other adapter has,
// and that a device opened on it reports that same LUID.
TEST(WindowsGpuList, EveryHardwareAdapterOpensADeviceOnItsOwnLuid) {
  auto& gpu = platform::system_video_platform().gpu();
  const auto adapters = list_adapters(gpu);
  ASSERT_FALSE(adapters.empty()) << "DXGI lists no hardware adapter";
  std::set<platform::Luid> luids;
  for (const auto& a : adapters) {
    SCOPED_TRACE(a.name);
    EXPECT_FALSE(a.name.empty());
    // std::set::insert gives false in .second when the LUID is already in the set, so two adapters
    // with the same LUID fail here.
    EXPECT_TRUE(luids.insert(a.luid).second) << "two adapters share a LUID";
    auto device = create_d3d_device(gpu, a.adapter.get());
    ASSERT_TRUE(device) << device.error().with_causes();
    EXPECT_EQ(device->luid, a.luid);
  }
  // A null adapter leaves the choice of adapter to device creation; whichever it picks must be one
  // of the adapters listed above.
  auto automatic = create_d3d_device(gpu, nullptr);
  ASSERT_TRUE(automatic) << automatic.error().with_causes();
  EXPECT_TRUE(luids.contains(automatic->luid));
}

TEST(WindowsGpuList, OffersOnlyAdaptersWithAHardwareH264Encoder) {
  auto& platform = platform::system_video_platform();
  const auto choices = list_gpu_choices(platform.gpu(), platform.media());
  bool any_encoder = false;
  {
    // The runtime is scoped to this block, so it ends before the choices are compared.
    auto runtime = test::start_media_runtime();
    auto encoders = enum_h264_encoders(platform.media(), false, 0);
    ASSERT_TRUE(encoders) << encoders.error().with_causes();
    any_encoder = !encoders->empty();
  }
  if (!any_encoder) {
    // Wine: Media Foundation starts and lists no hardware encoder, so nothing is offered.
    EXPECT_TRUE(choices.empty());
    return;
  }
  ASSERT_FALSE(choices.empty());
  const auto adapters = list_adapters(platform.gpu());
  std::set<std::string> names;
  // Each offered choice must appear only once and carry the name of a listed adapter.
  for (const auto& c : choices) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " offered twice";
    EXPECT_TRUE(
        std::any_of(adapters.begin(), adapters.end(), [&](const GpuAdapter& a) { return a.name == c.name; }));
  }
}

TEST(WindowsGpuList, TheAdapterShowingAMonitorIsFoundAndAnUnknownMonitorHasNone) {
  auto& platform = platform::system_video_platform();
  auto desktop = platform.open_desktop();
  ASSERT_TRUE(desktop);
  const auto monitors = (*desktop)->monitors();
  ASSERT_FALSE(monitors.empty());
  // Every monitor of the open desktop must map to an adapter, and a device opened on that adapter
  // must have that adapter's LUID.
  for (const auto monitor : monitors) {
    auto found = adapter_for_monitor(platform.gpu(), monitor);
    ASSERT_TRUE(found) << found.error().with_causes();
    auto device = create_d3d_device(platform.gpu(), found->adapter.get());
    ASSERT_TRUE(device) << device.error().with_causes();
    EXPECT_EQ(device->luid, found->adapter->desc().luid);
  }
  // This monitor value is one the desktop did not list, and the failure text must match exactly.
  auto none = adapter_for_monitor(platform.gpu(), 0x7FFF0000);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().with_causes(), "não achei a placa de vídeo deste monitor");
}

TEST(WindowsDevice, CopyIsBoundedByBothTexturesAndTheBox) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  // The shared copy cases use two callbacks: one fills a texture with one byte value, the other
  // reads one byte back at a pixel.
  test::run_device_copy_cases(
      *device.device, PixelFormat::B8G8R8A8_UNORM,
      [&](platform::ITexture& t, std::uint8_t v) {
        // A half-float RGBA texel takes 8 bytes and the other formats take 4, so the fill vector
        // repeats v over one whole texel.
        const auto bytes = t.format() == PixelFormat::R16G16B16A16_FLOAT ? 8u : 4u;
        test::fill_texture(device, t, std::vector<std::uint8_t>(bytes, v));
      },
      [&](platform::ITexture& t, std::uint32_t x, std::uint32_t y) {
        auto image = device.device->map_for_read(t);
        EXPECT_TRUE(image);
        // This reads the first byte of the 4-byte pixel at (x, y), stepping rows by the driver's
        // row pitch rather than width*4. When mapping fails, the EXPECT above already fails and
        // 0xEE is returned.
        return image ? image->data[std::size_t{y} * image->row_pitch + x * 4] : std::uint8_t{0xEE};
      });
}

TEST(WindowsDevice, MeasuresBrightnessThroughAStagingCopy) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  struct Case {
    platform::Size size;
    std::uint32_t colour;
    float expected;
  };
  // The third expected value traces as 0x30 + 5*0x20 + 2*0x10 = 48 + 160 + 32 = 240, and 240 >> 3
  // = 30. For white the same sum is 255*8, which gives 255.
  const Case cases[] = {
      {{16, 16}, 0xFF000000, 0.0f},
      {{16, 16}, 0xFFFFFFFF, 255.0f},
      {{33, 7},
       0xFF102030,
       static_cast<float>((0x30 + 5 * 0x20 + 2 * 0x10) >> 3)},  // rows padded by the driver
  };
  for (const auto& c : cases) {
    auto texture = device.device->create_texture(c.size, PixelFormat::B8G8R8A8_UNORM);
    ASSERT_TRUE(texture) << texture.error().text;
    test::fill_bgra(device, **texture, c.colour);
    auto measured = measure_brightness(device, **texture);
    ASSERT_TRUE(measured) << measured.error().with_causes();
    EXPECT_EQ(*measured, c.expected);
  }
}

TEST(WindowsCursorOverlay, BlendsAtThePositionClippedByTheFrameAndDrawsNothingBeforeAnImage) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  // The cursor blend cases prepare each target by filling it with one BGRA colour through this
  // callback.
  test::run_cursor_blend_cases(device, [&](platform::ITexture& target, std::uint32_t colour) {
    test::fill_bgra(device, target, colour);
  });
}

// The pixel shader computes tone_map_pixel: the same cases as the processor's device, read back.
TEST(WindowsToneMapper, ToneMapsEachPixelByTheRule) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  test::run_tone_map_cases(
      *device.device,
      [&](platform::ITexture& t, const std::vector<std::uint8_t>& texel) {
        test::fill_texture(device, t, texel);
      },
      [&](platform::ITexture& t, std::uint32_t x, std::uint32_t y) {
        auto image = device.device->map_for_read(t);
        EXPECT_TRUE(image);
        if (!image) return 0u;
        std::uint32_t pixel;
        // The four bytes are copied out instead of read through a cast pointer, so nothing depends
        // on the alignment of the mapped data.
        std::memcpy(&pixel, image->data + std::size_t{y} * image->row_pitch + x * 4, sizeof pixel);
        return pixel;
      });
}

// On an HDR desktop's half-float image the pointer is drawn in linear scRGB at the host's SDR
// white: at 200 nits its white is 2.5, and its half-transparent red blends with the image there.
TEST(WindowsCursorOverlay, DrawsThePointerInAnHdrImagesEncoding) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  auto target = device.device->create_texture(test::kBlendFrame, PixelFormat::R16G16B16A16_FLOAT);
  ASSERT_TRUE(target) << target.error().text;
  const std::uint16_t background = platform::half_from_float(0.5f), one = platform::half_from_float(1.0f);
  std::vector<std::uint8_t> texel(8);
  // The half-float texel is laid out R, G, B, A: mid-grey 0.5 in each colour channel, fully
  // opaque.
  const std::uint16_t halfs[4] = {background, background, background, one};
  std::memcpy(texel.data(), halfs, sizeof halfs);
  test::fill_texture(device, **target, texel);
  const platform::ImageColor color{platform::ColorSpace::RgbFullG10P709, 200};
  auto overlay = create_cursor_overlay(device, **target, test::kBlendFrame.w, test::kBlendFrame.h, color);
  ASSERT_TRUE(overlay) << overlay.error().with_causes();
  auto set = update_cursor_texture(*overlay, test::kBlendShape);
  ASSERT_TRUE(set) << set.error().with_causes();
  // The pointer's top-left pixel is drawn at (2, 3), which is where the cases below find the
  // shape's first pixel.
  draw_cursor(*overlay, 2, 3);
  auto image = device.device->map_for_read(**target);
  ASSERT_TRUE(image) << image.error().text;
  const auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    std::uint16_t h[4];
    // Each pixel holds four halfs, 8 bytes, so x steps by 8. Only R, G and B are returned.
    std::memcpy(h, image->data + std::size_t{y} * image->row_pitch + x * 8, sizeof h);
    return std::array{platform::float_from_half(h[0]), platform::float_from_half(h[1]),
                      platform::float_from_half(h[2])};
  };
  // scRGB puts 1.0 at 80 nits, so an SDR white of 200 nits is 200 / 80 in linear terms.
  const float white = 200.0f / 80.0f;
  const float alpha = 128.0f / 255.0f;  // the shape's half-transparent red, over the background
  struct Case {
    std::uint32_t x, y;
    std::array<float, 3> expected;
  };
  // For the half-transparent pixel, alpha is about 0.502. Red is 2.5*0.502 + 0.5*0.498 ≈ 1.50, and
  // green and blue are 0.5*0.498 ≈ 0.25.
  const Case cases[] = {
      {2, 3, {white, white, white}},  // opaque white
      {3, 3, {0.5f, 0.5f, 0.5f}},     // transparent
      {2, 4, {white * alpha + 0.5f * (1 - alpha), 0.5f * (1 - alpha), 0.5f * (1 - alpha)}},
      {3, 4, {0, 0, 0}},           // opaque black
      {0, 0, {0.5f, 0.5f, 0.5f}},  // outside the pointer
  };
  for (const auto& c : cases) {
    const auto got = rgb(c.x, c.y);
    // The 0.01 tolerance allows for half-float rounding of values up to 2.5.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], c.expected[i], 0.01f) << c.x << "," << c.y << " channel " << i;
  }
}

}  // namespace
}  // namespace cvx::media
