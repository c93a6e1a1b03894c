// Brightness probe, the duplication record and the graphics capture pool, over fakes.

#include <gtest/gtest.h>

#include "media/brightness.h"
#include "media/desktop_duplication.h"
#include "media/fake_video.h"
#include "media/graphics_capture.h"
#include "media/video_pipeline.h"

namespace cvx::media {
namespace {

using namespace cvx::test;

// Expected values follow (B + 5G + 2R) >> 3 per sampled pixel, averaged over a grid every 8 pixels
// each way: white gives 2040 >> 3 = 255, and an 8x8 image samples only (0, 0), giving (10 + 100 +
// 60) >> 3 = 21.
TEST(Brightness, SamplingGridAndFormula) {
  struct Case {
    const char* name;
    Size size;
    std::function<void(std::vector<std::uint8_t>&, Size)> paint;
    float expected;
  };
  const std::vector<Case> cases = {
      {"black", {64, 48}, [](auto&, Size) {}, 0.0f},
      {"white", {64, 48}, [](auto& p, Size) { std::fill(p.begin(), p.end(), 255); }, 255.0f},
      {"B + 5G + 2R over 8, truncated",
       {8, 8},
       [](auto& p, Size) { p[0] = 10, p[1] = 20, p[2] = 30; },
       float((10 + 100 + 60) >> 3)},
      {"16x16 samples (0,0) (8,0) (0,8) (8,8) only",
       {16, 16},
       [](auto& p, Size s) {
         std::fill(p.begin(), p.end(), 255);
         // Blacks out the four grid pixels of a white image, so the result shows that white
         // anywhere else is never sampled.
         for (std::uint32_t y : {0u, 8u})
           for (std::uint32_t x : {0u, 8u}) std::fill_n(p.begin() + (y * s.w + x) * 4, 3, 0);
         // One sample at grey 80 gives (80 + 400 + 160) >> 3 = 80, which over four samples
         // averages 20.
         std::fill_n(p.begin() + (8 * s.w + 8) * 4, 3, 80);
       },
       80.0f / 4},
      {"width 1 gives one column",
       {1, 17},
       [](auto& p, Size) {
         // Rows 0, 8 and 16 are sampled; only row 16 has green 64, giving 5 * 64 >> 3 = 40 over
         // three samples.
         std::fill(p.begin(), p.end(), 0);
         p[16 * 4 + 1] = 64;  // row 16, G
       },
       40.0f / 3},
      {"empty", {0, 0}, [](auto&, Size) {}, 0.0f},
  };
  // The empty image has no samples and must give 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTexture t(c.size);
    c.paint(t.pixels, c.size);
    // Rows are packed at four bytes per pixel, in B, G, R, A order.
    platform::MappedImage image{
        t.pixels.data(), c.size.w * 4, c.size, platform::PixelFormat::B8G8R8A8_UNORM, {}};
    EXPECT_FLOAT_EQ(mean_brightness(image), c.expected);
  }
}

// Opens a duplication of one display over a fake desktop, GPU and duplication system; tests script
// the frames the system hands out.
struct DuplicationFixture : ::testing::Test {
  FakeDesktop desktop;
  FakeDuplicationSystem system;
  FakeGpu gpu;
  D3dDevice device{std::make_shared<FakeDevice>(), 5};
  // The fake GPU finds its displays through the fake desktop.
  void SetUp() override { gpu.displays = &desktop; }
  platform::Clock::time_point now{};
  // One tick of 30 fps later.
  bool acquire(
      DesktopDuplication& d, const OnDesktopImage& on_image = [](const auto&) {}) {
    now += std::chrono::milliseconds(33);
    // now only moves forward, so the time-based retry tests measure against these ticks.
    return acquire_duplication_frame(d, now, on_image);
  }
  DesktopDuplication open() {
    auto d = open_desktop_duplication({&desktop, &gpu, &system}, device, R"(\\.\DISPLAY1)");
    EXPECT_TRUE(d.has_value());
    return std::move(*d);
  }
  // Builds a scripted frame from mouse update time, visibility, position and shape size, with a
  // 4x4 desktop image unless image is false.
  static DuplicationFrame frame(std::int64_t mouse_time, bool visible, int x, int y, std::uint32_t shape_size,
                                bool image = true) {
    DuplicationFrame f;
    f.info = {mouse_time, visible, x, y, shape_size};
    if (image) f.image = std::make_shared<FakeTexture>(Size{4, 4});
    return f;
  }
};

TEST_F(DuplicationFixture, PointerUpdatesOnlyWhenTheFrameSaysSo) {
  auto d = open();
  EXPECT_EQ(d.width, 1920u);
  // The second frame has mouse time 0, and the third has a pointer update but no desktop image.
  system.script.frames = {frame(5, true, 10, 20, 0), frame(0, false, 99, 99, 0),
                          frame(7, false, 1, 2, 0, false)};
  int images = 0;
  auto on_image = [&](const platform::ITexture&) { ++images; };
  EXPECT_TRUE(acquire(d, on_image));
  EXPECT_EQ(std::tuple(d.visible, d.x, d.y), std::tuple(true, 10, 20));
  EXPECT_TRUE(acquire(d, on_image));
  EXPECT_EQ(std::tuple(d.visible, d.x, d.y), std::tuple(true, 10, 20));  // mouse time 0: unchanged
  EXPECT_FALSE(acquire(d, on_image));                                    // no desktop resource
  // The pointer still updates from a frame without an image.
  EXPECT_EQ(std::tuple(d.visible, d.x, d.y), std::tuple(false, 1, 2));
  // Only the two frames with an image reached the callback.
  EXPECT_EQ(images, 2);
}

TEST_F(DuplicationFixture, ShapeBufferGrowsAndKeepsItsSize) {
  auto d = open();
  // A 2x2 colour shape, pitch 8: 16 bytes, reported in a 20-byte buffer.
  system.script.shape = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 0, 0, 0, 0};
  system.script.shape_info = {2, 2, 2, 8, 1, 1};
  system.script.frames = {frame(1, true, 0, 0, 20)};
  acquire(d);
  ASSERT_TRUE(d.pointer_shape);
  EXPECT_TRUE(d.shape_changed);
  // The buffer grows to the 20 bytes reported, not the 16 the shape uses.
  EXPECT_EQ(d.shape_buffer.size(), 20u);
  // The first pixel's bytes 1, 2, 3, 255, read as one little-endian word, give 0xFF030201.
  EXPECT_EQ(d.pointer_shape->pixels[0], 0xFF030201u);
  EXPECT_EQ(d.pointer_shape->hotspot_x, 1);
  // A shape that cannot be converted keeps the old one.
  d.shape_changed = false;
  // Shape info that the conversion rejects; the pointer and its flag stay as they were.
  system.script.shape_info = {9, 2, 2, 8, 0, 0};
  system.script.frames = {frame(0, true, 0, 0, 20)};
  acquire(d);
  EXPECT_FALSE(d.shape_changed);
  EXPECT_EQ(d.pointer_shape->pixels[0], 0xFF030201u);
}

TEST_F(DuplicationFixture, AccessLostRecreatesAndNoticesANewSize) {
  using namespace std::chrono_literals;
  auto d = open();
  system.script.frames = {frame(-1, false, 0, 0, 0, false)};  // access lost
  system.script.fail_open = true;
  EXPECT_FALSE(acquire(d));
  // Lost access drops the duplication object.
  EXPECT_EQ(d.duplication, nullptr);
  EXPECT_FALSE(acquire(d));  // re-creation fails: still lost
  EXPECT_FALSE(d.resized);
  system.script.fail_open = false;
  // Re-creation is tried at most once a second, so the clock moves past that before the next
  // attempt.
  now += 1s;
  EXPECT_TRUE(acquire(d));  // same size: nothing else changes
  EXPECT_FALSE(d.resized);
  system.script.frames = {frame(-1, false, 0, 0, 0, false)};
  acquire(d);
  system.script.size = {2560, 1440};
  acquire(d);
  // The new size raises the resized flag while width still holds 1920.
  EXPECT_TRUE(d.resized);
  EXPECT_EQ(d.width, 1920u);
}

// After access is lost the output is duplicated anew at most once a second; failing for 2 s
// gives the duplication up, unless the failure is the secure desktop's, which passes.
TEST_F(DuplicationFixture, LostAccessIsRetriedOnceASecondAndGivenUpAfterTwoUnlessSecureDesktop) {
  using namespace std::chrono_literals;
  struct Case {
    platform::PlatformError error;
    std::optional<std::string> given_up;
  };
  for (const auto& c : std::vector<Case>{
           {hresult_failure(0x887A0004, "not supported"), "Desktop Duplication: not supported"},
           {hresult_failure(0x80070005, "access denied"), std::nullopt},  // E_ACCESSDENIED
       }) {
    SCOPED_TRACE(c.error.text);
    auto d = open();
    system.script.frames = {frame(-1, false, 0, 0, 0, false)};
    system.script.fail_open = true;
    system.script.open_error = c.error;
    // Counts the attempts made before this case, since the fixture's system carries over between
    // cases.
    const int before = system.script.duplicates;
    EXPECT_FALSE(acquire(d));  // access lost
    const auto lost = now;
    while (now - lost < 2500ms) acquire(d);
    // 75 ticks, three attempts: at once, and a second and two seconds later.
    EXPECT_EQ(system.script.duplicates - before, 3);
    // Not given up 1900 ms after the loss; at 2 s it is given up for any failure other than access
    // denied, with the given-up error's text shown below.
    EXPECT_FALSE(duplication_stays_lost(d, lost + 1900ms));
    auto given_up = duplication_stays_lost(d, lost + 2s);
    EXPECT_EQ(given_up ? std::optional(given_up->with_causes()) : std::nullopt, c.given_up);
    EXPECT_EQ(duplication_stays_lost(d, lost + 60s).has_value(), c.given_up.has_value());
    // Restored so that the next case's open succeeds.
    system.script.fail_open = false;
  }
}

// A pointer of two pixels A B at (1, 0) of a 6x4 desktop as shown, turned back into the image of
// each rotation (the display shows the image turned clockwise).
TEST(PointerOnARotatedDisplay, ShapeAndPositionTurnBackIntoTheImage) {
  using platform::DisplayRotation;
  constexpr std::uint32_t A = 0xFF0000AA, B = 0xFF0000BB;
  const PointerShape shown{{A, B}, 2, 1, 0, 0};
  struct Case {
    DisplayRotation rotation;
    std::pair<std::int32_t, std::int32_t> position;
    std::uint32_t width, height;
    std::vector<std::uint32_t> pixels;
  };
  for (const auto& c : std::vector<Case>{{DisplayRotation::Identity, {1, 0}, 2, 1, {A, B}},
                                         {DisplayRotation::Unspecified, {1, 0}, 2, 1, {A, B}},
                                         {DisplayRotation::Rotate90, {0, 3}, 1, 2, {B, A}},
                                         {DisplayRotation::Rotate180, {3, 3}, 2, 1, {B, A}},
                                         {DisplayRotation::Rotate270, {3, 1}, 1, 2, {A, B}}}) {
    SCOPED_TRACE(static_cast<int>(c.rotation));
    const auto image = pointer_shape_in_image(shown, c.rotation);
    EXPECT_EQ(std::tuple(image.width, image.height, image.pixels), std::tuple(c.width, c.height, c.pixels));
    EXPECT_EQ(pointer_position_in_image(c.rotation, {6, 4}, 1, 0, {2, 1}), c.position);
  }
}

TEST(GraphicsCapture, NewestFrameOnlyAndResized) {
  FakeGraphicsSystem system;
  D3dDevice device{std::make_shared<FakeDevice>(), 5};
  // Window 77 opens at the fake's 800x600 content size.
  auto source = open_window_capture(system, device, 77);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->content_size, (platform::SizeI{800, 600}));
  // Three frames arrive in one poll: only the newest, id 3, is returned, and the two older ones
  // are closed at once.
  system.script.frames_per_poll = 3;
  auto frame = next_graphics_capture_frame(*source);
  ASSERT_TRUE(frame);
  EXPECT_EQ(static_cast<FakeTexture&>(*frame->texture).id, 3);
  EXPECT_EQ(system.script.closed, 2);
  close_graphics_capture(std::move(*frame));
  // Closing the returned frame is the third close.
  EXPECT_EQ(system.script.closed, 3);
  EXPECT_FALSE(source->resized);
  system.script.frames_per_poll = 1;
  system.script.content = {1024, 600};
  // The content grows to 1024x600 for the next poll.
  frame = next_graphics_capture_frame(*source);
  ASSERT_TRUE(frame);
  // A resize: the picture is copied out and its frame closed before the pool is made anew at the
  // new content size (the fake fails a Recreate while a frame is open, and a copy from a closed
  // frame's surface). The copy holds what the surface, made before the pool changed, shows of it.
  EXPECT_TRUE(source->resized);
  EXPECT_EQ(source->content_size, (platform::SizeI{1024, 600}));
  EXPECT_EQ(system.script.recreated, (std::vector<platform::SizeI>{{1024, 600}}));
  EXPECT_EQ(system.script.open_frames, 0);
  EXPECT_EQ(frame->texture, source->held);
  EXPECT_EQ(frame->content, (platform::Size{800, 600}));
  EXPECT_EQ(frame->texture->size(), (platform::Size{800, 600}));
  close_graphics_capture(std::move(*frame));
  // Until the frame path follows, every picture is copied out and its frame closed at once.
  frame = next_graphics_capture_frame(*source);
  ASSERT_TRUE(frame);
  EXPECT_EQ(system.script.open_frames, 0);
  EXPECT_EQ(frame->content, (platform::Size{1024, 600}));
  EXPECT_EQ(source->held->size(), (platform::Size{1024, 600}));
  close_graphics_capture(std::move(*frame));
  // Once the flag is cleared, the next frame comes at the new size without another pool
  // re-creation.
  source->resized = false;
  frame = next_graphics_capture_frame(*source);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(source->resized);
  EXPECT_EQ(system.script.recreated.size(), 1u);
  EXPECT_EQ(frame->texture->size(), (platform::Size{1024, 600}));
}

TEST(GraphicsCapture, OpenFailuresCarryTheirContext) {
  FakeDesktop desktop;
  FakeGpu gpu;
  FakeDuplicationSystem duplication;
  FakeGraphicsSystem system;
  D3dDevice device{std::make_shared<FakeDevice>(), 5};
  // A Monitor source whose position names no monitor is opened by nothing.
  CaptureContext context{desktop, gpu, duplication, system, device, {}};
  VideoConfig config{CaptureSource{CaptureSource::Monitor{2}}};
  EXPECT_EQ(open_capture_source(context, config, CaptureTarget::Window).error().with_causes(),
            "monitor 2 não existe (há 2)");
  EXPECT_EQ(duplication.script.duplicates, 0);
  EXPECT_TRUE(system.script.opened.empty());
  // An Item-stage failure gets a different prefix for monitors and for windows; at Start, the
  // platform text goes out alone.
  system.script.fail = platform::StagedError<platform::GraphicsCaptureStage>{
      platform::GraphicsCaptureStage::Item, {5, "invalid handle"}};
  EXPECT_EQ(open_monitor_capture(system, device, 2).error().with_causes(),
            "CreateForMonitor: invalid handle");
  EXPECT_EQ(open_window_capture(system, device, 77).error().with_causes(),
            "essa janela não pode ser capturada (fechou?): invalid handle");
  system.script.fail->stage = platform::GraphicsCaptureStage::Start;
  EXPECT_EQ(open_window_capture(system, device, 77).error().with_causes(), "invalid handle");
}

// How an output shows the desktop, from the values Windows documents: DXGI_COLOR_SPACE_TYPE 12 is
// HDR10 (0, sRGB, is what an SDR output says), and the SDR white level is in thousandths of 80 nits.
TEST(OutputColor, HdrTenOnlyWhenTheOutputSaysSoAndTheSdrWhiteInNits) {
  using platform::ColorSpace;
  const platform::PlatformError no_interface = hresult_failure(0x80004002, "No such interface supported");
  const platform::PlatformError no_path = hresult_failure(0x00000490, "Element not found.");
  struct Case {
    std::expected<ColorSpace, platform::PlatformError> space;
    std::expected<std::uint32_t, platform::PlatformError> level;
    platform::ImageColor expected;
  };
  // The SDR white is level * 80 / 1000 nits, so 2500 gives 200 and 6000 gives 480; a zero or
  // failed level falls back to 80, and any space other than HDR10, or a failed query, counts as
  // SDR.
  const Case cases[] = {
      {ColorSpace::RgbFullG22P709, 1000u, {ColorSpace::RgbFullG22P709, 80}},
      {ColorSpace::RgbFullG2084P2020, 1000u, {ColorSpace::RgbFullG2084P2020, 80}},
      {ColorSpace::RgbFullG2084P2020, 2500u, {ColorSpace::RgbFullG2084P2020, 200}},
      {ColorSpace::RgbFullG2084P2020, 6000u, {ColorSpace::RgbFullG2084P2020, 480}},
      {ColorSpace::RgbFullG2084P2020, 0u, {ColorSpace::RgbFullG2084P2020, 80}},
      {ColorSpace::RgbFullG2084P2020, std::unexpected(no_path), {ColorSpace::RgbFullG2084P2020, 80}},
      {static_cast<ColorSpace>(24), 2500u, {ColorSpace::RgbFullG22P709, 200}},  // RGB_STUDIO_G24_NONE_P709
      {std::unexpected(no_interface), 2500u, {ColorSpace::RgbFullG22P709, 200}},
  };
  for (const auto& c : cases) EXPECT_EQ(output_color(c.space, c.level), c.expected);
}

TEST(VideoOutput, SizeAndFormats) {
  struct Case {
    platform::Size source;
    std::uint32_t max_height;
    platform::Size expected;
  };
  // Height is capped at max_height with the width scaled to match, and both are rounded down to
  // even: 2560x1440 at 1080 gives 1920x1080, 1366x768 at 720 gives 1280 from 1280.625, and
  // 1365x767 becomes 1364x766; smaller sources are never scaled up.
  for (const auto& c : std::vector<Case>{{{2560, 1440}, 1080, {1920, 1080}},
                                         {{1366, 768}, 720, {1280, 720}},
                                         {{1365, 767}, 1080, {1364, 766}},
                                         {{800, 600}, 4320, {800, 600}}}) {
    auto size = video_output_size(c.source, c.max_height);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, c.expected);
  }
  // A 0x0 source and a 1x1 source, which has no even size above zero, both give no size.
  EXPECT_FALSE(video_output_size({0, 0}, 1080));
  EXPECT_FALSE(video_output_size({1, 1}, 1080));
  // One second divided by the rate, rounded to the nearest nanosecond: 16,666,666.67 becomes
  // 16,666,667.
  EXPECT_EQ(frame_period(60), std::chrono::nanoseconds(16'666'667));
  EXPECT_EQ(frame_period(30), std::chrono::nanoseconds(33'333'333));
  using F = platform::PixelFormat;
  // Pairs of input format number and converter format; 0, which matches none of the other numbers,
  // gives B8G8R8A8_UNORM as well.
  const std::vector<std::pair<std::uint32_t, F>> formats = {
      {9, F::R16G16B16A16_FLOAT}, {10, F::R16G16B16A16_FLOAT}, {23, F::R10G10B10A2_UNORM},
      {24, F::R10G10B10A2_UNORM}, {27, F::R8G8B8A8_UNORM},     {29, F::R8G8B8A8_UNORM},
      {88, F::B8G8R8X8_UNORM},    {93, F::B8G8R8X8_UNORM},     {87, F::B8G8R8A8_UNORM},
      {91, F::B8G8R8A8_UNORM},    {0, F::B8G8R8A8_UNORM}};
  for (const auto& [in, out] : formats) EXPECT_EQ(converter_input_format(in), out) << in;
}

}  // namespace
}  // namespace cvx::media
