// Screen and window capture on a private Xvfb with two RandR monitors, through the neutral
// capture code and the whole frame loop with x264.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "h264_test_decoder.h"
#include "media/capture_sources.h"
#include "media/desktop_duplication.h"
#include "media/graphics_capture.h"
#include "media/video_pipeline.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"
#include "platform/linux/duplication_shm.h"
#include "platform/linux/x11_desktop.h"
#include "platform/video_platform.h"
#include "support/prerequisites.h"
#include "support/private_xvfb.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;
using platform::linux_::CpuTexture;

// Xvfb on a free display number; extra arguments switch extensions off.
class Xvfb {
 public:
  explicit Xvfb(std::vector<std::string> extra = {}) : server_("1280x480x24", std::move(extra)) {
    control_ = name().empty() ? nullptr : XOpenDisplay(name().c_str());
    if (!control_) return;
    // Two 640x480 monitors side by side; they belong to this connection, which stays open.
    add_monitor("LEFT", true, 0);
    add_monitor("RIGHT", false, 640);
    XSync(control_, False);
  }
  ~Xvfb() {
    if (control_) XCloseDisplay(control_);
  }
  Display* control() const { return control_; }
  const std::string& name() const { return server_.name(); }

  void fill_root(int x, int y, int w, int h, unsigned long rgb) {
    GC gc = XCreateGC(control_, DefaultRootWindow(control_), 0, nullptr);
    XSetForeground(control_, gc, rgb);
    XFillRectangle(control_, DefaultRootWindow(control_), gc, x, y, w, h);
    XFreeGC(control_, gc);
    XSync(control_, False);
  }
  Window window(int x, int y, int w, int h, unsigned long rgb) {
    Window win = XCreateSimpleWindow(control_, DefaultRootWindow(control_), x, y, w, h, 0, 0, rgb);
    XMapRaised(control_, win);
    XSync(control_, False);
    return win;
  }
  void delete_monitor(const char* name) {
    XRRDeleteMonitor(control_, DefaultRootWindow(control_), XInternAtom(control_, name, False));
    XSync(control_, False);
  }
  void restore_left_monitor() {
    add_monitor("LEFT", true, 0);
    XSync(control_, False);
  }
  void paint(Window win, unsigned long rgb) {
    XSetWindowBackground(control_, win, rgb);
    XClearWindow(control_, win);
    XSync(control_, False);
  }

 private:
  void add_monitor(const char* name, bool primary, int x) {
    XRRMonitorInfo m{};
    m.name = XInternAtom(control_, name, False);
    m.primary = primary;
    m.automatic = False;
    m.x = x, m.y = 0, m.width = 640, m.height = 480;
    m.mwidth = 160, m.mheight = 120;
    m.noutput = 0;
    XRRSetMonitor(control_, DefaultRootWindow(control_), &m);
  }
  test::PrivateXvfb server_;
  Display* control_ = nullptr;
};

std::uint32_t pixel(const CpuTexture& t, std::uint32_t x, std::uint32_t y) {
  const auto* p = t.data() + std::size_t{y} * t.pitch() + std::size_t{x} * 4;
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

struct Decoder {
  void decode(const EncodedVideoFrame& bytes) {
    av.decode(bytes, [this](const AVFrame& frame) {
      ++pictures;
      width = frame.width, height = frame.height;
      last_luma.resize(std::size_t(width) * height);
      for (int y = 0; y < height; ++y)
        std::memcpy(last_luma.data() + std::size_t(y) * width, frame.data[0] + y * frame.linesize[0], width);
      // A quarter into the picture: the pointer starts in its middle.
      luma_samples.push_back(luma(width / 4, height / 4));
      quarter_v = frame.data[2][(height / 8) * frame.linesize[2] + width / 8];
    });
  }
  // The last picture's luma at (x, y).
  int luma(int x, int y) const { return last_luma.at(std::size_t(y) * width + x); }
  test::H264TestDecoder av;
  std::vector<std::uint8_t> last_luma;
  int quarter_v = 128;  // Cr a quarter into the last picture
  int pictures = 0, width = 0, height = 0;
  std::vector<int> luma_samples;
};

class X11VideoCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new Xvfb();
    if (xvfb_->control()) setenv("DISPLAY", xvfb_->name().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    CVX_REQUIRE_PREREQUISITE(xvfb_->control(), "Xvfb did not start");
    xvfb_->fill_root(0, 0, 1280, 480, 0x000000);
  }

  static Xvfb* xvfb_;
};
Xvfb* X11VideoCapture::xvfb_ = nullptr;

TEST_F(X11VideoCapture, DuplicationSeesDrawingOnItsMonitorOnlyAndThePointer) {
  auto& platform = platform::system_video_platform();
  auto device = create_d3d_device(platform.gpu(), nullptr);
  ASSERT_TRUE(device);
  auto desktop = platform.open_desktop();
  ASSERT_TRUE(desktop);
  auto dup = open_desktop_duplication({desktop->get(), &platform.gpu(), &platform::system_duplication()},
                                      *device, "RIGHT");
  ASSERT_TRUE(dup) << dup.error().with_causes();
  EXPECT_EQ(std::pair(dup->width, dup->height), std::pair(640u, 480u));

  std::uint32_t seen = 0, corner = 0, between = 0, edge = 0;
  auto grab = [&] {
    return acquire_duplication_frame(*dup, platform::Clock::now(), [&](const platform::ITexture& t) {
      seen = pixel(static_cast<const CpuTexture&>(t), 100, 100);
      corner = pixel(static_cast<const CpuTexture&>(t), 600, 440);
      between = pixel(static_cast<const CpuTexture&>(t), 350, 300);
      edge = pixel(static_cast<const CpuTexture&>(t), 5, 100);
    });
  };
  xvfb_->fill_root(640, 0, 640, 480, 0xFF0000);
  EXPECT_TRUE(grab());
  EXPECT_EQ(seen, 0xFF0000u);
  // The pointer was reported with the first frame; nothing changed since.
  EXPECT_FALSE(grab());
  xvfb_->fill_root(0, 0, 640, 480, 0x0000FF);  // the other monitor
  EXPECT_FALSE(grab());
  xvfb_->fill_root(700, 50, 200, 200, 0x00FF00);
  EXPECT_TRUE(grab());
  EXPECT_EQ(seen, 0x00FF00u);
  EXPECT_EQ(corner, 0xFF0000u);  // only the drawn part was read again; the rest is kept
  // Two parts far apart, and a part that reaches past the monitor's edge onto the other one.
  xvfb_->fill_root(1230, 430, 20, 20, 0xFFFF00);
  xvfb_->fill_root(600, 90, 50, 20, 0x00FFFF);
  EXPECT_TRUE(grab());
  EXPECT_EQ(corner, 0xFFFF00u);
  EXPECT_EQ(seen, 0x00FF00u);
  EXPECT_EQ(between, 0xFF0000u);
  EXPECT_EQ(edge, 0x00FFFFu);
  EXPECT_FALSE(grab());
  // A window mapped, moved and unmapped: what it covered and uncovered matches the screen.
  auto on_screen = [&](int x, int y) {
    XImage* image = XGetImage(xvfb_->control(), DefaultRootWindow(xvfb_->control()), 640 + x, y, 1, 1,
                              AllPlanes, ZPixmap);
    const auto rgb = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return rgb;
  };
  const Window win = xvfb_->window(940, 250, 200, 200, 0xFF00FF);
  EXPECT_TRUE(grab());
  EXPECT_EQ(between, 0xFF00FFu);
  XMoveWindow(xvfb_->control(), win, 1180, 250);
  XSync(xvfb_->control(), False);
  EXPECT_TRUE(grab());
  EXPECT_EQ(corner, 0xFF00FFu);
  EXPECT_EQ(between, on_screen(350, 300));
  XDestroyWindow(xvfb_->control(), win);
  XSync(xvfb_->control(), False);
  EXPECT_TRUE(grab());
  EXPECT_EQ(corner, on_screen(600, 440));
  EXPECT_NE(corner, 0xFF00FFu);

  XWarpPointer(xvfb_->control(), None, DefaultRootWindow(xvfb_->control()), 0, 0, 0, 0, 900, 300);
  XSync(xvfb_->control(), False);
  EXPECT_TRUE(grab());
  EXPECT_TRUE(dup->visible);
  ASSERT_TRUE(dup->pointer_shape);
  EXPECT_EQ(dup->x, 260 - dup->pointer_shape->hotspot_x);
  EXPECT_EQ(dup->y, 300 - dup->pointer_shape->hotspot_y);
  XWarpPointer(xvfb_->control(), None, DefaultRootWindow(xvfb_->control()), 0, 0, 0, 0, 100, 300);
  XSync(xvfb_->control(), False);
  grab();
  EXPECT_FALSE(dup->visible);  // on the other monitor
}

TEST(DamagedRects, MergeWhatOverlapsOrTouchesAndCollapsePastTheLimit) {
  using platform::RectI;
  using Rects = std::vector<RectI>;
  struct Case {
    const char* name;
    Rects start;
    RectI added;
    Rects expected;
  };
  const Case cases[] = {
      {"first", {}, {0, 0, 10, 10}, {{0, 0, 10, 10}}},
      {"empty ignored", {{0, 0, 10, 10}}, {5, 5, 5, 20}, {{0, 0, 10, 10}}},
      {"apart", {{0, 0, 10, 10}}, {20, 0, 30, 10}, {{0, 0, 10, 10}, {20, 0, 30, 10}}},
      {"overlapping", {{0, 0, 10, 10}}, {5, 5, 15, 15}, {{0, 0, 15, 15}}},
      {"touching", {{0, 0, 10, 10}}, {10, 0, 20, 10}, {{0, 0, 20, 10}}},
      {"inside", {{0, 0, 10, 10}}, {2, 2, 4, 4}, {{0, 0, 10, 10}}},
      {"bridging two",
       {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 50, 5, 55}},
       {8, 2, 22, 4},
       {{0, 50, 5, 55}, {0, 0, 30, 10}}},
      {"past the limit", {{0, 0, 1, 1}, {10, 10, 11, 11}}, {20, 30, 21, 31}, {{0, 0, 21, 31}}},
  };
  for (const auto& c : cases) {
    auto rects = c.start;
    platform::linux_::add_damaged_rect(rects, c.added, 2);
    EXPECT_EQ(rects, c.expected) << c.name;
  }
}

// RandR names its monitors. Once the captured one is unplugged (the other one now first in the
// list), its capture closes as Windows closes a monitor's item, and its name opens nothing else.
TEST_F(X11VideoCapture, AnUnpluggedMonitorsCaptureClosesAndItsNameFindsNoOtherMonitor) {
  auto& platform = platform::system_video_platform();
  auto device = create_d3d_device(platform.gpu(), nullptr);
  ASSERT_TRUE(device);
  auto desktop = platform.open_desktop();
  ASSERT_TRUE(desktop);
  auto& monitors = **desktop;
  const auto left = find_monitor(monitors, "LEFT");
  ASSERT_TRUE(left);
  EXPECT_EQ(monitor_name(monitors, monitors.monitors().at(1)), "RIGHT");
  auto capture = open_monitor_capture(platform::system_graphics_capture(), *device, *left);
  ASSERT_TRUE(capture) << capture.error().with_causes();
  auto duplication = open_desktop_duplication({&monitors, &platform.gpu(), &platform::system_duplication()},
                                              *device, "LEFT");
  ASSERT_TRUE(duplication) << duplication.error().with_causes();
  const auto acquire = [&](platform::Clock::time_point at) {
    return acquire_duplication_frame(*duplication, at, [](const platform::ITexture&) {});
  };
  EXPECT_TRUE(acquire(platform::Clock::now()));
  if (auto frame = next_graphics_capture_frame(*capture)) close_graphics_capture(std::move(*frame));
  EXPECT_FALSE(capture->session->item_closed());

  xvfb_->delete_monitor("LEFT");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!capture->session->item_closed() && std::chrono::steady_clock::now() < deadline) {
    if (auto frame = next_graphics_capture_frame(*capture)) close_graphics_capture(std::move(*frame));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(capture->session->item_closed());
  // The duplication loses access and is not made anew on the monitor now first in the list.
  EXPECT_FALSE(acquire(platform::Clock::now()));
  EXPECT_FALSE(acquire(platform::Clock::now() + 2s));
  EXPECT_FALSE(duplication->duplication);
  ASSERT_TRUE(duplication->recreate_failure);
  EXPECT_EQ(duplication->recreate_failure->with_causes(),
            "Desktop Duplication: o monitor não está conectado");
  EXPECT_FALSE(find_monitor(monitors, "LEFT"));
  EXPECT_EQ(find_monitor(monitors, "RIGHT"), monitors.monitors().at(0));
  auto duplicated = open_desktop_duplication({&monitors, &platform.gpu(), &platform::system_duplication()},
                                             *device, "LEFT");
  ASSERT_FALSE(duplicated);
  EXPECT_EQ(duplicated.error().with_causes(), "Desktop Duplication: o monitor não está conectado");
  xvfb_->restore_left_monitor();
}

TEST_F(X11VideoCapture, WindowCaptureFollowsTheWindow) {
  auto& platform = platform::system_video_platform();
  auto device = create_d3d_device(platform.gpu(), nullptr);
  ASSERT_TRUE(device);
  const Window win = xvfb_->window(40, 40, 200, 150, 0x3366CC);
  auto source = open_window_capture(platform::system_graphics_capture(), *device, win);
  ASSERT_TRUE(source) << source.error().with_causes();
  EXPECT_EQ(source->content_size, (platform::SizeI{200, 150}));
  auto frame = next_graphics_capture_frame(*source);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->texture->size(), (platform::Size{200, 150}));
  EXPECT_EQ(pixel(static_cast<CpuTexture&>(*frame->texture), 150, 120), 0x3366CCu);
  close_graphics_capture(std::move(*frame));
  EXPECT_FALSE(next_graphics_capture_frame(*source));  // nothing new

  // Covered by another window, the window's own content is still what is captured.
  const Window cover = xvfb_->window(0, 0, 400, 400, 0xFFFFFF);
  xvfb_->paint(win, 0xCC3333);
  frame = next_graphics_capture_frame(*source);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(static_cast<CpuTexture&>(*frame->texture), 150, 120), 0xCC3333u);
  close_graphics_capture(std::move(*frame));

  XResizeWindow(xvfb_->control(), win, 260, 150);
  XSync(xvfb_->control(), False);
  frame = next_graphics_capture_frame(*source);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(source->resized);
  EXPECT_EQ(frame->texture->size(), (platform::Size{260, 150}));
  close_graphics_capture(std::move(*frame));

  XDestroyWindow(xvfb_->control(), win);
  XDestroyWindow(xvfb_->control(), cover);
  XSync(xvfb_->control(), False);
  EXPECT_FALSE(next_graphics_capture_frame(*source));
}

// Runs the real frame loop on its own thread until `stop` is called.
struct RunningPipeline {
  explicit RunningPipeline(VideoConfig config) {
    auto [command_tx, command_rx] = core::make_unbounded_channel<VideoCommand>();
    auto [frame_tx, frame_rx] = core::make_bounded_channel<EncodedVideoFrame>(64);
    commands = std::move(command_tx);
    frames = std::move(frame_rx);
    thread = std::thread([this, config, rx = std::move(command_rx), tx = std::move(frame_tx)]() mutable {
      auto& platform = platform::system_video_platform();
      auto desktop = platform.open_desktop();
      if (!desktop) return;
      media::VideoPorts ports{platform.gpu(),
                              platform.media(),
                              **desktop,
                              platform::system_duplication(),
                              platform::system_graphics_capture(),
                              platform::SteadyClock::instance(),
                              [this](std::string_view l) {
                                std::lock_guard lock(mutex);
                                log.emplace_back(l);
                              },
                              [](std::string_view) {}};
      result = run_video_pipeline(ports, config, rx, tx, [this](VideoStatus s) {
        std::lock_guard lock(mutex);
        statuses.push_back(std::move(s));
      });
      done = true;
    });
  }
  // Decodes what arrived until `until` returns true or the loop ended.
  void pump(const std::function<bool()>& until, int max_frames = 400) {
    for (int i = 0; i < max_frames && !done && !until(); ++i) {
      if (auto f = frames.receive_for(200ms)) decoder.decode(*f);
    }
  }
  VideoResult stop() {
    commands.send(VideoCommand::stop());
    while (!done) {
      if (auto f = frames.receive_for(50ms)) decoder.decode(*f);
    }
    thread.join();
    return result.value_or(core::fail("no result"));
  }
  ~RunningPipeline() {
    if (thread.joinable()) stop();
  }
  std::vector<std::string> log_copy() {
    std::lock_guard lock(mutex);
    return log;
  }
  std::vector<VideoStatus> statuses_copy() {
    std::lock_guard lock(mutex);
    return statuses;
  }

  core::UnboundedSender<VideoCommand> commands;
  core::Receiver<EncodedVideoFrame> frames;
  std::thread thread;
  std::atomic<bool> done = false;
  std::optional<VideoResult> result;
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<VideoStatus> statuses;
  Decoder decoder;
};

TEST_F(X11VideoCapture, MonitorLiveFramesFollowTheScreenAndKeepComingWhenStatic) {
  VideoConfig config{CaptureSource{CaptureSource::Monitor{1}}};
  config.fps = 30;
  config.max_height = 360;
  xvfb_->fill_root(640, 0, 640, 480, 0xE02020);
  RunningPipeline live(config);
  live.pump([&] { return live.decoder.pictures >= 5; });
  ASSERT_GE(live.decoder.pictures, 5);
  EXPECT_EQ(std::pair(live.decoder.width, live.decoder.height), std::pair(480, 360));
  EXPECT_GT(live.decoder.quarter_v, 190) << "red shows as strong Cr";
  xvfb_->fill_root(640, 0, 640, 480, 0xFFFFFF);
  live.pump([&] { return live.decoder.luma_samples.back() > 200; });
  EXPECT_GT(live.decoder.luma_samples.back(), 200);
  // Nothing changes on the screen any more; frames keep coming.
  const int before = live.decoder.pictures;
  live.pump([&] { return live.decoder.pictures >= before + 20; });
  EXPECT_GE(live.decoder.pictures, before + 20);
  auto result = live.stop();
  ASSERT_TRUE(result) << result.error().with_causes();
  EXPECT_FALSE(*result);
  EXPECT_EQ(live.statuses_copy().at(0).method, "Desktop Duplication");
}

TEST_F(X11VideoCapture, PointerIsDrawnIntoDuplicatedFrames) {
  VideoConfig config{CaptureSource{CaptureSource::Monitor{0}}};
  config.fps = 30;
  xvfb_->fill_root(0, 0, 640, 480, 0x000000);
  XWarpPointer(xvfb_->control(), None, DefaultRootWindow(xvfb_->control()), 0, 0, 0, 0, 320, 240);
  XSync(xvfb_->control(), False);
  RunningPipeline live(config);
  live.pump([&] { return live.decoder.pictures >= 5; });
  ASSERT_GE(live.decoder.pictures, 5);
  // The default pointer is drawn around its hot spot in the middle of the black screen.
  int brightest = 0;
  for (int dy = -8; dy <= 8; ++dy)
    for (int dx = -8; dx <= 8; ++dx) brightest = std::max(brightest, live.decoder.luma(320 + dx, 240 + dy));
  EXPECT_GT(brightest, 100);
  live.stop();
}

TEST_F(X11VideoCapture, WindowSourceRebuildsOnResizeAndEndsWhenClosed) {
  const Window win = xvfb_->window(700, 60, 320, 240, 0x808080);
  VideoConfig config{CaptureSource{CaptureSource::Window{win}}};
  config.fps = 30;
  RunningPipeline live(config);
  live.pump([&] { return live.decoder.pictures >= 3; });
  EXPECT_EQ(std::pair(live.decoder.width, live.decoder.height), std::pair(320, 240));
  XResizeWindow(xvfb_->control(), win, 400, 300);
  XSync(xvfb_->control(), False);
  live.pump([&] { return live.decoder.width == 400; });
  EXPECT_EQ(std::pair(live.decoder.width, live.decoder.height), std::pair(400, 300));
  XDestroyWindow(xvfb_->control(), win);
  XSync(xvfb_->control(), False);
  live.pump([] { return false; });
  ASSERT_TRUE(live.done);
  auto result = live.stop();
  ASSERT_TRUE(result) << result.error().with_causes();
  EXPECT_TRUE(*result);
  EXPECT_EQ(live.statuses_copy().at(0).method, "Graphics Capture");
}

TEST(X11VideoCaptureWithoutShm, MonitorFallsBackToWindowSystemCaptureAndLogsOnce) {
  Xvfb server({"-extension", "MIT-SHM"});
  CVX_REQUIRE_PREREQUISITE(server.control(), "Xvfb did not start");
  const char* old = getenv("DISPLAY");
  const std::string saved = old ? old : "";
  setenv("DISPLAY", server.name().c_str(), 1);
  VideoConfig config{CaptureSource{CaptureSource::Monitor{0}}};
  config.fps = 30;
  {
    RunningPipeline live(config);
    // Past two checks, so a retry has happened.
    live.pump([&] { return live.decoder.pictures >= 75; });
    EXPECT_EQ(live.decoder.width, 640);
    auto result = live.stop();
    ASSERT_TRUE(result) << result.error().with_causes();
    const auto log = live.log_copy();
    const std::string line =
        "Desktop Duplication indisponível (Desktop Duplication: o servidor X não tem a extensão MIT-SHM); "
        "usando a "
        "captura comum";
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("captura: monitor"); }),
              1);
    EXPECT_EQ(live.statuses_copy().at(0).method, "Graphics Capture");
  }
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace cvx::media
