/*
 * Tests the NV12 converter's letterbox geometry, its colour reading of input formats, its
 * creation, and the ring of outputs it writes. test::FakeDevice records into `record` each
 * converter spec it is given, each tone map asked for and each event. It can also be told to fail
 * a converter stage, a tone map or a blit. Creation turns the sizes and rotation into one spec for
 * the device. Each failure returns the device's error, sometimes prefixed with the stage's name.
 */
#include "media/convert.h"

#include <gtest/gtest.h>

#include "media/fake_video.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;

// The result is x, y, width, height. For 2560x1080 into 1280x720, the scale is 0.5, so the height
// is 540 and y is (720-540)/2 = 90. For 1080x1920, the width is 720*1080/1920 = 405, cut to the
// even 404, and x is (1280-404)/2 = 438. For 1366x768, the height of 719.6 becomes 718, so y is 1.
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

// The fake's own LUID is used as the device's, so lookups by adapter find it.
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
  // The letterbox {0, 40, 1280, 640} reaches the device as edges: the bottom is 40 + 640 = 680.
  EXPECT_EQ(setup.destination, (platform::RectI{0, 40, 1280, 680}));
  // Eight output textures form the ring that ConvertToNv12 writes in turn.
  EXPECT_EQ(setup.outputs, 8u);
  EXPECT_EQ(converter->input_width, 2000u);

  struct Case {
    platform::ConverterStage stage;
    std::string expected;
  };
  // Only the enumerator, processor and rotation stages add their own prefix. The other stages pass
  // the device's text on alone.
  const Case cases[] = {
      {platform::ConverterStage::VideoDevice, "E"},  // a device without the video processor
      {platform::ConverterStage::Enumerator, "enumerador do processador de vídeo: E"},
      {platform::ConverterStage::Processor, "processador de vídeo: E"},
      {platform::ConverterStage::InputTexture, "E"},
      {platform::ConverterStage::OutputView, "E"},
      {platform::ConverterStage::Rotation, "o processador de vídeo não gira a imagem da tela: E"},
  };
  for (const auto& c : cases) {
    // The same device is reused. Setting converter_error makes the next creation fail at that
    // stage.
    device->converter_error = platform::StagedError<platform::ConverterStage>{c.stage, {5, "E"}};
    auto failed = create_nv12_converter(fake_device(device), PixelFormat::B8G8R8A8_UNORM, 64, 64, 64, 64, 30);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().with_causes(), c.expected);
  }
}

TEST(CreateNv12Converter, ZeroSizesFailWithAMessageBeforeReachingTheDevice) {
  auto device = std::make_shared<test::FakeDevice>();
  // The last case fits 4000x2 into 1280 wide: 1280*2/4000 = 0.64 rows, which rounds to a
  // zero-height letterbox and is rejected like a zero size.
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
  // No spec was recorded, so no case reached the device.
  EXPECT_TRUE(device->record->specs.empty());
}

// A portrait display's images come landscape: the converter turns them and fits what is shown.
TEST(CreateNv12Converter, ARotatedInputIsFittedAsShown) {
  // With a 90 or 270 degree rotation, the source keeps its landscape size but is fitted as the
  // 1080x1920 it shows: 404 wide at x 438, with right edge 842. Rotate180 keeps landscape and
  // fills the output.
  auto device = std::make_shared<test::FakeDevice>();
  using platform::DisplayRotation;
  for (const auto rotation : {DisplayRotation::Rotate90, DisplayRotation::Rotate270}) {
    ASSERT_TRUE(create_nv12_converter(fake_device(device), PixelFormat::B8G8R8A8_UNORM, 1920, 1080, 1280, 720,
                                      30, rotation));
    const auto& setup = device->record->specs.back();
    EXPECT_EQ(setup.source, (platform::Size{1920, 1080}));
    EXPECT_EQ(setup.rotation, rotation);
    EXPECT_EQ(setup.destination, (platform::RectI{438, 0, 842, 720}));  // 1080x1920 pillarboxed
  }
  ASSERT_TRUE(create_nv12_converter(fake_device(device), PixelFormat::B8G8R8A8_UNORM, 1920, 1080, 1280, 720,
                                    30, DisplayRotation::Rotate180));
  EXPECT_EQ(device->record->specs.back().destination, (platform::RectI{0, 0, 1280, 720}));
}

// How the converter reads its input: half-float images are linear scRGB; 10-bit ones are HDR10
// only where the output shows HDR10 (otherwise a full-screen program's SDR back buffer, full-range
// RGB); 8-bit ones are sRGB. The output's SDR white goes with them.
TEST(ImageColor, FollowsTheFormatAndTheColourSpaceOfTheOutput) {
  using platform::ColorSpace;
  const platform::ImageColor sdr_output{ColorSpace::RgbFullG22P709, 80},
      hdr_output{ColorSpace::RgbFullG2084P2020, 200};
  struct Case {
    PixelFormat format;
    platform::ImageColor shown_in, expected;
  };
  // 8-bit formats always read as sRGB but take the output's SDR white (200 under HDR10). 10-bit
  // ones follow the output's space, and half-float is always linear.
  const Case cases[] = {
      {PixelFormat::B8G8R8A8_UNORM, hdr_output, {ColorSpace::RgbFullG22P709, 200}},
      {PixelFormat::R8G8B8A8_UNORM, sdr_output, {ColorSpace::RgbFullG22P709, 80}},
      {PixelFormat::R16G16B16A16_FLOAT, hdr_output, {ColorSpace::RgbFullG10P709, 200}},
      {PixelFormat::R16G16B16A16_FLOAT, sdr_output, {ColorSpace::RgbFullG10P709, 80}},  // a game's
      {PixelFormat::R10G10B10A2_UNORM, hdr_output, {ColorSpace::RgbFullG2084P2020, 200}},
      {PixelFormat::R10G10B10A2_UNORM, sdr_output, {ColorSpace::RgbFullG22P709, 80}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(image_color(c.format, c.shown_in), c.expected) << static_cast<int>(c.format);
}

// An HDR image is captured into a texture of its own format and tone-mapped into the processor's
// BGRA input before each conversion; where no tone mapper can be made, it goes to the processor
// as full-range RGB and the note says why.
TEST(CreateNv12Converter, ToneMapsAnHdrImageOrSaysWhyItCannot) {
  using platform::ColorSpace;
  struct Case {
    const char* name;
    PixelFormat format;
    platform::ImageColor color;
    std::optional<platform::PlatformError> tone_map_error;
    PixelFormat processor_input;
    bool tone_mapped;
    std::optional<std::string> note;
  };
  const platform::PlatformError refused{0x80070057, "The parameter is incorrect."};
  // 10-bit input with the default (non-HDR) colour goes to the processor as it is. The HDR spaces
  // are tone-mapped into BGRA. When the tone mapper is refused, the half-float texture goes
  // straight in and the note carries the platform's text.
  const Case cases[] = {
      {"sRGB",
       PixelFormat::B8G8R8A8_UNORM,
       {},
       std::nullopt,
       PixelFormat::B8G8R8A8_UNORM,
       false,
       std::nullopt},
      {"10-bit SDR",
       PixelFormat::R10G10B10A2_UNORM,
       {},
       std::nullopt,
       PixelFormat::R10G10B10A2_UNORM,
       false,
       std::nullopt},
      {"linear scRGB",
       PixelFormat::R16G16B16A16_FLOAT,
       {ColorSpace::RgbFullG10P709, 200},
       std::nullopt,
       PixelFormat::B8G8R8A8_UNORM,
       true,
       std::nullopt},
      {"HDR10",
       PixelFormat::R10G10B10A2_UNORM,
       {ColorSpace::RgbFullG2084P2020, 480},
       std::nullopt,
       PixelFormat::B8G8R8A8_UNORM,
       true,
       std::nullopt},
      {"no tone mapper",
       PixelFormat::R16G16B16A16_FLOAT,
       {ColorSpace::RgbFullG10P709, 200},
       refused,
       PixelFormat::R16G16B16A16_FLOAT,
       false,
       "imagem HDR com cores aproximadas: o mapeamento de tons falhou (The parameter is incorrect.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<test::FakeDevice>();
    device->tone_map_error = c.tone_map_error;
    auto converter = create_nv12_converter(fake_device(device), c.format, 64, 32, 64, 64, 30,
                                           platform::DisplayRotation::Identity, c.color);
    ASSERT_TRUE(converter) << converter.error().with_causes();
    EXPECT_EQ(device->record->specs.back().input_format, c.processor_input);
    // Captures are copied into this texture, so it keeps the capture's format and source size
    // whatever the processor takes.
    EXPECT_EQ(converter->input_texture().format(), c.format);  // what captures are copied into
    EXPECT_EQ(converter->input_texture().size(), (platform::Size{64, 32}));
    EXPECT_EQ(converter->color_note, c.note);
    // A tone mapper is asked for exactly once for any HDR colour, including the case where it is
    // refused.
    const auto asked =
        platform::is_hdr(c.color.space) ? std::vector{c.color} : std::vector<platform::ImageColor>{};
    EXPECT_EQ(device->record->tone_maps, asked);
    ASSERT_TRUE(convert_to_nv12(*converter));
    const auto& events = device->record->events;
    // One conversion runs the tone map pass once, and only when creation produced a tone mapper.
    EXPECT_EQ(std::count(events.begin(), events.end(), "tone map"), c.tone_mapped ? 1 : 0);
  }
}

TEST(ConvertToNv12, WritesTheRingInTurnAndNamesAFailedBlt) {
  auto device = std::make_shared<test::FakeDevice>();
  auto converter =
      create_nv12_converter(fake_device(device), PixelFormat::B8G8R8A8_UNORM, 64, 64, 64, 64, 30);
  ASSERT_TRUE(converter);
  // The fake's last converter keeps the index of each blit it was asked for.
  auto* port = device->last_converter;
  std::vector<platform::TextureRef> returned;
  for (int i = 0; i < 9; ++i) {
    auto out = convert_to_nv12(*converter);
    ASSERT_TRUE(out);
    returned.push_back(*out);
  }
  // Nine conversions cycle through the eight outputs and wrap back to index 0.
  EXPECT_EQ(port->blts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
  EXPECT_EQ(returned[8], returned[0]);  // the ninth conversion writes the first output again
  EXPECT_NE(returned[1], returned[0]);

  // A failing blit is returned under the call's name, and no output texture comes back.
  port->blt_error = platform::PlatformError{9, "device removed"};
  auto failed = convert_to_nv12(*converter);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().with_causes(), "VideoProcessorBlt: device removed");
}

}  // namespace
}  // namespace cvx::media
