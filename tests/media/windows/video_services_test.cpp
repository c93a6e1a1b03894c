// The services Wine does not have (Desktop Duplication, Windows.Graphics.Capture, the Direct3D 11
// video processor, hardware H.264 encoders): where the system lacks one, the failure carries the
// program's own text; where it has it (Windows 10 with a GPU), the same binary runs its success
// path, which skips here with the reason.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/capture_sources.h"
#include "media/convert.h"
#include "media/desktop_duplication.h"
#include "media/encoder.h"
#include "media/gpu_list.h"
#include "media/graphics_capture.h"
#include "media/windows/test_window.h"
#include "media/windows/windows_video.h"
#include "platform/duplication.h"
#include "platform/graphics_capture.h"
#include "platform/tone_map_cases.h"
#include "platform/windows/hresult_error.h"

namespace cvx::media {
namespace {

using platform::PixelFormat;
using Clock = std::chrono::steady_clock;

std::string system_text(HRESULT hr) {
  return platform::to_failure(platform::windows::hresult_error(hr)).message;
}

struct MonitorDevice {
  D3dDevice device;
  platform::MonitorId monitor = 0;
  std::string name;
};

// The first monitor, its name, and a device on the adapter that shows it.
MonitorDevice first_monitor_device(platform::IDesktop& desktop) {
  auto& gpu = platform::system_video_platform().gpu();
  MonitorDevice m;
  const auto monitors = desktop.monitors();
  EXPECT_FALSE(monitors.empty());
  if (monitors.empty()) return m;
  m.monitor = monitors[0];
  m.name = monitor_name(desktop, m.monitor).value_or("");
  auto output = adapter_for_monitor(gpu, m.monitor);
  EXPECT_TRUE(output) << (output ? "" : output.error().with_causes());
  if (!output) return m;
  auto device = create_d3d_device(gpu, output->adapter.get());
  EXPECT_TRUE(device) << (device ? "" : device.error().with_causes());
  if (device) m.device = *device;
  return m;
}

// --- Desktop Duplication ---

// Duplicates the first monitor on a device of its adapter.
class WindowsDesktopDuplication : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::system_video_platform().open_desktop();
    ASSERT_TRUE(opened);
    desktop = std::move(*opened);
    m = first_monitor_device(*desktop);
    ASSERT_TRUE(m.device.device);
    source = open_desktop_duplication(
        {desktop.get(), &platform::system_video_platform().gpu(), &platform::system_duplication()}, m.device,
        m.name);
  }

  std::unique_ptr<platform::IDesktop> desktop;
  MonitorDevice m;
  core::Result<DesktopDuplication> source = core::fail("not opened");
};

TEST_F(WindowsDesktopDuplication, UnavailableFailsWithItsContext) {
  if (source) GTEST_SKIP() << "Desktop Duplication works on this system; its failure path is Wine's";
  EXPECT_EQ(source.error().message, "Desktop Duplication");
  ASSERT_EQ(source.error().causes.size(), 1u);
  if (test::running_under_wine()) {
    EXPECT_EQ(source.error().causes[0], system_text(E_NOTIMPL));
  }
}

TEST_F(WindowsDesktopDuplication, DeliversTheDesktopImageAndThePointer) {
  if (!source) {
    GTEST_SKIP() << "no Desktop Duplication here (" << source.error().with_causes()
                 << "); run this test on Windows 10 with a GPU and a signed-in desktop";
  }
  const auto info = desktop->monitor_info(m.monitor);
  ASSERT_TRUE(info);
  EXPECT_EQ(source->width, static_cast<std::uint32_t>(info->rect.right - info->rect.left));
  EXPECT_EQ(source->height, static_cast<std::uint32_t>(info->rect.bottom - info->rect.top));

  // The first frame after duplicating carries the whole desktop; moving the pointer makes another.
  SetCursorPos(info->rect.left + 100, info->rect.top + 80);
  auto copy = m.device.device->create_texture({source->width, source->height}, PixelFormat::B8G8R8A8_UNORM);
  ASSERT_TRUE(copy);
  bool image = false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while ((!image || !source->visible) && Clock::now() < deadline) {
    image |=
        acquire_duplication_frame(*source, platform::Clock::now(), [&](const platform::ITexture& texture) {
          EXPECT_EQ(texture.size(), (platform::Size{source->width, source->height}));
          m.device.device->copy_to(texture, **copy, source->width, source->height);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(image);
  EXPECT_TRUE(source->visible);
  EXPECT_TRUE(source->pointer_shape.has_value());
  EXPECT_LE(source->x, 100);
  EXPECT_LE(source->y, 80);
}

// --- Windows.Graphics.Capture ---

TEST(WindowsGraphicsCapture, WithoutTheCaptureClassesWindowsAndMonitorsFailWithTheirContexts) {
  auto runtime = test::start_media_runtime();
  auto desktop = platform::system_video_platform().open_desktop();
  ASSERT_TRUE(desktop);
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  test::TestWindow window(L"janela capturada", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {40, 40, 360, 280});
  ASSERT_TRUE(window.hwnd());
  auto& system = platform::system_graphics_capture();
  auto captured = open_window_capture(system, device, window.id());
  if (captured) GTEST_SKIP() << "Windows.Graphics.Capture works on this system; its failure path is Wine's";
  // Reaching this line means the device was never handed to the Windows Runtime, where Wine
  // would have ended the process.
  const auto cause =
      test::running_under_wine() ? system_text(REGDB_E_CLASSNOTREG) : captured.error().causes.at(0);
  EXPECT_EQ(captured.error().with_causes(), "essa janela não pode ser capturada (fechou?): " + cause);

  const auto monitors = (*desktop)->monitors();
  ASSERT_FALSE(monitors.empty());
  auto monitor = open_monitor_capture(system, device, monitors[0]);
  ASSERT_FALSE(monitor);
  EXPECT_EQ(monitor.error().with_causes(), "CreateForMonitor: " + cause);
}

TEST(WindowsGraphicsCapture, CapturesAWindowsImagesAtItsSize) {
  auto runtime = test::start_media_runtime();
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  test::TestWindow window(L"janela capturada", WS_POPUP | WS_VISIBLE, 0, {40, 40, 360, 280}, RGB(255, 0, 0));
  ASSERT_TRUE(window.hwnd());
  auto source = open_window_capture(platform::system_graphics_capture(), device, window.id());
  if (!source) {
    GTEST_SKIP() << "no Windows.Graphics.Capture here (" << source.error().with_causes()
                 << "); run this test on Windows 10 (1903 or later) with a GPU";
  }
  EXPECT_EQ(source->content_size, (platform::SizeI{320, 240}));
  std::optional<GraphicsCaptureFrame> frame;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!frame && Clock::now() < deadline) {
    test::TestWindow::pump();
    frame = next_graphics_capture_frame(*source);
    if (!frame) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(frame) << "no frame in 5 s";
  EXPECT_EQ(frame->texture->size(), (platform::Size{320, 240}));
  auto image = device.device->map_for_read(*frame->texture);
  ASSERT_TRUE(image) << image.error().text;
  const auto* centre = image->data + std::size_t{120} * image->row_pitch + 160 * 4;
  EXPECT_EQ(centre[2], 255);  // red, B G R A in memory
  EXPECT_EQ(centre[1], 0);
  close_graphics_capture(std::move(*frame));
  EXPECT_FALSE(source->resized);
}

// A resize is followed with the same session, the pool made anew at the frames' ContentSize; the
// window's closing raises the item's Closed event.
TEST(WindowsGraphicsCapture, FollowsAResizeAndNoticesTheWindowClosing) {
  auto runtime = test::start_media_runtime();
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  std::optional<test::TestWindow> window;
  window.emplace(L"janela capturada", WS_POPUP | WS_VISIBLE, 0, RECT{40, 40, 360, 280}, RGB(0, 0, 255));
  ASSERT_TRUE(window->hwnd());
  auto source = open_window_capture(platform::system_graphics_capture(), device, window->id());
  if (!source) {
    GTEST_SKIP() << "no Windows.Graphics.Capture here (" << source.error().with_causes()
                 << "); run this test on Windows 10 (1903 or later) with a GPU";
  }
  SetWindowPos(window->hwnd(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (source->content_size != platform::SizeI{400, 300} && Clock::now() < deadline) {
    test::TestWindow::pump();
    if (auto frame = next_graphics_capture_frame(*source)) close_graphics_capture(std::move(*frame));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(source->content_size, (platform::SizeI{400, 300}));
  EXPECT_TRUE(source->resized);
  // Frames after the pool was made anew have its size.
  std::optional<GraphicsCaptureFrame> frame;
  while (Clock::now() < deadline) {
    test::TestWindow::pump();
    InvalidateRect(window->hwnd(), nullptr, TRUE);
    frame = next_graphics_capture_frame(*source);
    if (frame && frame->texture->size() == platform::Size{400, 300}) break;
    if (frame) close_graphics_capture(std::move(*std::exchange(frame, std::nullopt)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(frame) << "no frame of the new size in 5 s";
  close_graphics_capture(std::move(*frame));
  EXPECT_FALSE(source->session->item_closed());
  window.reset();
  const auto closing = Clock::now() + std::chrono::seconds(5);
  while (!source->session->item_closed() && Clock::now() < closing) {
    test::TestWindow::pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(source->session->item_closed());
}

// --- NV12 conversion ---

// Whether the device has the video processor, and the system's text when it has not.
std::optional<std::string> missing_video_processor(const D3dDevice& device) {
  auto& d3d = dynamic_cast<platform::windows::D3dDevice&>(*device.device);
  ID3D11VideoDevice* video = nullptr;
  const HRESULT hr =
      d3d.device()->QueryInterface(__uuidof(ID3D11VideoDevice), reinterpret_cast<void**>(&video));
  if (SUCCEEDED(hr)) {
    video->Release();
    return std::nullopt;
  }
  return system_text(hr);
}

TEST(WindowsNv12Converter, WithoutAVideoProcessorTheConversionFailsWithTheSystemsText) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  const auto missing = missing_video_processor(device);
  if (!missing) GTEST_SKIP() << "this device has the Direct3D 11 video processor; its failure path is Wine's";
  auto converter = create_nv12_converter(device, PixelFormat::B8G8R8A8_UNORM, 64, 32, 64, 64, 30);
  ASSERT_FALSE(converter);
  EXPECT_EQ(converter.error().with_causes(), *missing);
}

// A 64x32 BGRA image, white on the left half and red on the right.
std::vector<std::uint8_t> white_left_red_right() {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(x < 32 ? 255 : 0),
                                    static_cast<std::uint8_t>(x < 32 ? 255 : 0), 255, 255};
      pixels.insert(pixels.end(), bgra, bgra + 4);
    }
  return pixels;
}

// Puts that image into the converter's input, converts it and maps the NV12 output for reading.
std::expected<platform::MappedImage, std::string> convert_image(const media::D3dDevice& device,
                                                                Nv12Converter& converter,
                                                                const std::vector<std::uint8_t>& pixels) {
  auto& d3d = dynamic_cast<platform::windows::D3dDevice&>(*device.device);
  d3d.context()->UpdateSubresource(platform::windows::d3d_texture(converter.port->input_texture()), 0,
                                   nullptr, pixels.data(), 64 * 4, 0);
  auto nv12 = convert_to_nv12(converter);
  if (!nv12) return std::unexpected(nv12.error().with_causes());
  auto image = device.device->map_for_read(**nv12);
  if (!image) return std::unexpected(image.error().text);
  return std::move(*image);
}

TEST(WindowsNv12Converter, ConvertsToStudioRangeBt709BetweenBlackBars) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  if (auto missing = missing_video_processor(device)) {
    GTEST_SKIP() << "no Direct3D 11 video processor here (" << *missing
                 << "); run this test on Windows 10 with a GPU";
  }
  // 64x32 into 64x64: rows 16 to 47 hold the image, white on the left, red on the right.
  auto converter = create_nv12_converter(device, PixelFormat::B8G8R8A8_UNORM, 64, 32, 64, 64, 30);
  ASSERT_TRUE(converter) << converter.error().with_causes();
  const std::vector<std::uint8_t> pixels = white_left_red_right();
  auto image = convert_image(device, *converter, pixels);
  ASSERT_TRUE(image) << image.error();
  const auto y_at = [&](int x, int y) { return int{image->data[std::size_t(y) * image->row_pitch + x]}; };
  const auto* uv = image->data + std::size_t{image->row_pitch} * 64;
  const auto uv_at = [&](int x, int y, int c) {
    return int{uv[std::size_t(y / 2) * image->row_pitch + (x / 2) * 2 + c]};
  };
  EXPECT_NEAR(y_at(8, 4), 16, 1);  // bar
  EXPECT_NEAR(uv_at(8, 4, 0), 128, 1);
  EXPECT_NEAR(uv_at(8, 4, 1), 128, 1);
  EXPECT_NEAR(y_at(8, 32), 235, 2);  // white
  EXPECT_NEAR(uv_at(8, 32, 0), 128, 2);
  EXPECT_NEAR(y_at(48, 32), 63, 3);  // red: Y 16 + 219 × 0.2126
  EXPECT_NEAR(uv_at(48, 32, 0), 102, 3);
  EXPECT_NEAR(uv_at(48, 32, 1), 240, 3);
  EXPECT_NEAR(y_at(8, 60), 16, 1);  // bar
}

// A display turned a quarter shows its image turned clockwise: 64x32, white on the left and red
// on the right, becomes 32x64 with white on top (90) or at the bottom (270).
TEST(WindowsNv12Converter, TurnsARotatedDisplaysImageUpright) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  if (auto missing = missing_video_processor(device)) {
    GTEST_SKIP() << "no Direct3D 11 video processor here (" << *missing
                 << "); run this test on Windows 10 with a GPU";
  }
  const std::vector<std::uint8_t> pixels = white_left_red_right();
  for (const auto& [rotation, top_white] : {std::pair{platform::DisplayRotation::Rotate90, true},
                                            std::pair{platform::DisplayRotation::Rotate270, false}}) {
    SCOPED_TRACE(static_cast<int>(rotation));
    auto converter = create_nv12_converter(device, PixelFormat::B8G8R8A8_UNORM, 64, 32, 32, 64, 30, rotation);
    ASSERT_TRUE(converter) << converter.error().with_causes();
    auto image = convert_image(device, *converter, pixels);
    ASSERT_TRUE(image) << image.error();
    const auto y_at = [&](int x, int y) { return int{image->data[std::size_t(y) * image->row_pitch + x]}; };
    EXPECT_NEAR(y_at(16, 8), top_white ? 235 : 63, 3);
    EXPECT_NEAR(y_at(16, 56), top_white ? 63 : 235, 3);
  }
}

// HDR images through the whole converter: tone-mapped by the pixel shader, then converted by the
// video processor. SDR content keeps its level (sRGB's 0.5 is the middle of studio range at any
// SDR white), SDR white lands a little below studio white, and a 1000-nit highlight above it.
TEST(WindowsNv12Converter, ToneMapsHdrImagesBeforeTheConversion) {
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  if (auto missing = missing_video_processor(device)) {
    GTEST_SKIP() << "no Direct3D 11 video processor here (" << *missing
                 << "); run this test on Windows 10 with a GPU";
  }
  using platform::ColorSpace;
  struct Case {
    const char* name;
    PixelFormat format;
    platform::Rgb value;  // scRGB, or PQ code values
    platform::ImageColor color;
  };
  const float mid_grey = 0.214041f;  // sRGB's 0.5, linear
  const Case cases[] = {
      {"black", PixelFormat::R16G16B16A16_FLOAT, {0, 0, 0}, {ColorSpace::RgbFullG10P709, 200}},
      {"mid grey at 80 nits",
       PixelFormat::R16G16B16A16_FLOAT,
       {mid_grey, mid_grey, mid_grey},
       {ColorSpace::RgbFullG10P709, 80}},
      {"mid grey at 200 nits",
       PixelFormat::R16G16B16A16_FLOAT,
       {mid_grey * 2.5f, mid_grey * 2.5f, mid_grey * 2.5f},
       {ColorSpace::RgbFullG10P709, 200}},
      {"SDR white at 200 nits",
       PixelFormat::R16G16B16A16_FLOAT,
       {2.5f, 2.5f, 2.5f},
       {ColorSpace::RgbFullG10P709, 200}},
      {"1000 nits at 200 nits",
       PixelFormat::R16G16B16A16_FLOAT,
       {12.5f, 12.5f, 12.5f},
       {ColorSpace::RgbFullG10P709, 200}},
      {"HDR10 SDR white at 200 nits",
       PixelFormat::R10G10B10A2_UNORM,
       {592 / 1023.0f, 592 / 1023.0f, 592 / 1023.0f},
       {ColorSpace::RgbFullG2084P2020, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converter = create_nv12_converter(device, c.format, 64, 32, 64, 32, 30,
                                           platform::DisplayRotation::Identity, c.color);
    ASSERT_TRUE(converter) << converter.error().with_causes();
    EXPECT_FALSE(converter->color_note) << *converter->color_note;
    test::fill_texture(device, converter->input_texture(),
                       test::tone_map_texel({c.name, c.format, c.value, c.color}));
    auto nv12 = convert_to_nv12(*converter);
    ASSERT_TRUE(nv12) << nv12.error().with_causes();
    auto image = device.device->map_for_read(**nv12);
    ASSERT_TRUE(image) << image.error().text;
    const auto sdr = platform::tone_map_pixel(c.value, c.color);  // grey: Y follows any channel
    EXPECT_NEAR(int{image->data[std::size_t{16} * image->row_pitch + 32]}, 16 + 219 * sdr.g, 3);
  }
}

// An HDR desktop: with HDR on for the first monitor, Windows composes an SDR window into the
// half-float image at the host's SDR white. Tone-mapped at the output's SDR white, the window
// comes back in its own colours, neither darker nor washed out.
TEST_F(WindowsDesktopDuplication, AnSdrWindowOnAnHdrDesktopKeepsItsColours) {
  if (!source) GTEST_SKIP() << "no Desktop Duplication here (" << source.error().with_causes() << ")";
  if (source->output_color.space != platform::ColorSpace::RgbFullG2084P2020) {
    GTEST_SKIP() << "the first monitor shows SDR; turn on HDR for it in the display settings "
                    "(\"Usar HDR\") and run this test again";
  }
  EXPECT_GE(source->output_color.sdr_white_nits, 80.0f);
  const auto info = desktop->monitor_info(m.monitor);
  ASSERT_TRUE(info);
  const RECT rect{info->rect.left + 100, info->rect.top + 100, info->rect.left + 420, info->rect.top + 340};
  test::TestWindow window(L"janela SDR", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, rect, RGB(200, 100, 50));
  ASSERT_TRUE(window.hwnd());
  platform::TextureRef copy;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!copy && Clock::now() < deadline) {
    test::TestWindow::pump();
    acquire_duplication_frame(*source, platform::Clock::now(), [&](const platform::ITexture& image) {
      if (image.format() != PixelFormat::R16G16B16A16_FLOAT) return;  // before the HDR desktop's images
      auto made = m.device.device->create_texture(image.size(), image.format());
      if (!made) return;
      m.device.device->copy_to(image, **made, image.size().w, image.size().h);
      copy = std::move(*made);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(copy) << "no half-float desktop image in 5 s";
  auto sdr = m.device.device->create_texture(copy->size(), PixelFormat::B8G8R8A8_UNORM);
  ASSERT_TRUE(sdr);
  auto mapper = m.device.device->create_tone_mapper(
      *copy, **sdr, image_color(PixelFormat::R16G16B16A16_FLOAT, source->output_color));
  ASSERT_TRUE(mapper) << mapper.error().text;
  (*mapper)->render();
  auto image = m.device.device->map_for_read(**sdr);
  ASSERT_TRUE(image) << image.error().text;
  const auto* centre = image->data + std::size_t{220} * image->row_pitch + 260 * 4;  // B, G, R, A
  EXPECT_NEAR(centre[2], 200, 3);
  EXPECT_NEAR(centre[1], 100, 3);
  EXPECT_NEAR(centre[0], 50, 3);
}

// --- H.264 encoder ---

TEST(WindowsH264Encoder, WithoutAHardwareEncoderTheCreationSaysSo) {
  auto runtime = test::start_media_runtime();
  auto& media = platform::system_video_platform().media();
  auto encoders = enum_h264_encoders(media, false, 0);
  ASSERT_TRUE(encoders) << encoders.error().with_causes();
  if (!encoders->empty())
    GTEST_SKIP() << "this system has a hardware H.264 encoder; its failure path is Wine's";
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  std::vector<std::string> lines;
  auto encoder = create_h264_encoder(media, device, 320, 240, 30, 2000,
                                     [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().with_causes(), "esta placa de vídeo não tem encoder H.264 de hardware");
  EXPECT_TRUE(lines.empty());
}

TEST(WindowsH264Encoder, EncodesConvertedFramesIntoAnnexBWithParameterSets) {
  auto runtime = test::start_media_runtime();
  auto& media = platform::system_video_platform().media();
  const auto device = test::default_device();
  ASSERT_TRUE(device.device);
  auto encoders = enum_h264_encoders(media, true, device.luid);
  ASSERT_TRUE(encoders) << encoders.error().with_causes();
  if (encoders->empty())
    GTEST_SKIP() << "no hardware H.264 encoder on this adapter; run this test on Windows 10 with a GPU";
  if (auto missing = missing_video_processor(device)) GTEST_SKIP() << "no video processor: " << *missing;
  auto converter = create_nv12_converter(device, PixelFormat::B8G8R8A8_UNORM, 320, 240, 320, 240, 30);
  ASSERT_TRUE(converter) << converter.error().with_causes();
  test::fill_bgra(device, converter->port->input_texture(), 0xFF336699);
  auto encoder = create_h264_encoder(media, device, 320, 240, 30, 2000, write_stderr_line);
  ASSERT_TRUE(encoder) << encoder.error().with_causes();
  force_encoder_keyframe(*encoder);
  std::vector<EncodedVideoFrame> frames;
  // The tracked samples call back (on a Media Foundation thread) once the encoder let go of them.
  auto released = std::make_shared<std::atomic<int>>(0);
  std::vector<Clock::time_point> grabbed;  // the instant each input stands for, in order
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((frames.empty() || released->load() == 0) && Clock::now() < deadline) {
    auto drained = drain_encoder(*encoder, frames);
    ASSERT_TRUE(drained) << drained.error().with_causes();
    if (encoder->pending_inputs > 0 && !next_nv12_output_held(*converter)) {
      auto nv12 = convert_to_nv12(*converter);
      ASSERT_TRUE(nv12) << nv12.error().with_causes();
      auto hold = hold_last_nv12_output(*converter);
      grabbed.push_back(Clock::now());
      auto fed = feed_encoder(*encoder, **nv12, grabbed.back(), [hold, released] {
        hold();
        released->fetch_add(1);
      });
      ASSERT_TRUE(fed) << fed.error().with_causes();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(frames.empty()) << "no access unit in 10 s from " << encoder->name;
  EXPECT_GT(released->load(), 0) << "the encoder never let go of an input sample";
  // The encoder keeps each input's sample time on its output: the first comes from the first input.
  EXPECT_EQ(frames.front().captured, grabbed.front());
  const auto& au = frames.front().bytes;
  ASSERT_GE(au.size(), 5u);
  const bool start_code =
      (au[0] == 0 && au[1] == 0 && au[2] == 1) || (au[0] == 0 && au[1] == 0 && au[2] == 0 && au[3] == 1);
  EXPECT_TRUE(start_code);
  bool sps = false;
  for (std::size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 7) sps = true;
  EXPECT_TRUE(sps) << "the first access unit carries no sequence parameter set";
}

}  // namespace
}  // namespace cvx::media
