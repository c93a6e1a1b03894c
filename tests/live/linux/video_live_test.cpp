// A live with its real picture: the video thread captures a monitor of a private Xvfb, the
// session broadcasts it through the community server stand-in, and a headless Chromium viewer
// reads the colour the test paints back from the decoded video.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/json.h"
#include "live/live_thread.h"
#include "rtc/browser_harness.h"
#include "support/prerequisites.h"
#include "support/private_xvfb.h"

// Last: Xlib defines macros (None, Status, …) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace cvx::live {
namespace {

using namespace std::chrono_literals;

// Xvfb on a free display number, with one connection that paints its root window.
class PaintedXvfb {
 public:
  PaintedXvfb() : server_("640x480x24") {
    if (!name().empty()) display_ = XOpenDisplay(name().c_str());
  }
  ~PaintedXvfb() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  const std::string& name() const { return server_.name(); }
  unsigned long centre() {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 320, 240, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
  }
  void paint(unsigned long rgb) {
    // As the root's background, so an exposure repaints the same colour.
    XSetWindowBackground(display_, DefaultRootWindow(display_), rgb);
    XClearWindow(display_, DefaultRootWindow(display_));
    XSync(display_, False);
  }

 private:
  test::PrivateXvfb server_;
  Display* display_ = nullptr;
};

struct Probe {
  int w = 0, h = 0, r = 0, g = 0, b = 0;
};

std::optional<Probe> read_probe(const std::string& line) {
  auto value = core::json::parse(line);
  if (!value) return std::nullopt;
  Probe p;
  p.w = static_cast<int>(rtc::testing::uint_member(*value, "w"));
  p.h = static_cast<int>(rtc::testing::uint_member(*value, "h"));
  const auto* members = value->as_object();
  if (!members) return std::nullopt;
  for (const auto& [key, v] : *members) {
    if (key != "rgb" || !v.as_array() || v.as_array()->size() != 3) continue;
    const auto& a = *v.as_array();
    auto channel = [](const core::json::Value& c) {
      const auto* n = c.as_integer();
      return n && !n->negative ? static_cast<int>(n->magnitude) : 0;
    };
    p.r = channel(a[0]), p.g = channel(a[1]), p.b = channel(a[2]);
  }
  return p;
}

TEST(VideoLive, ViewerSeesTheColourPaintedOnTheMonitor) {
  CVX_REQUIRE_PREREQUISITE(rtc::testing::browser_tools_available(),
                           "node, the tools' packages or Chromium are missing");
  PaintedXvfb xvfb;
  CVX_REQUIRE_PREREQUISITE(xvfb.ok(), "Xvfb did not start");
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  xvfb.paint(0xE02020);

  rtc::testing::CommunityServer server("{}");
  LiveParams params{.source = media::CaptureSource{media::CaptureSource::Monitor{0}}};
  params.fps = 30;
  params.max_height = 360;
  params.bitrate_kbps = 2000;
  params.access = ServerAccess{ServerAccess::Link{server.ws_url(), std::nullopt}};
  params.audio = false;
  params.auto_admit = true;
  LiveTuning tuning;
  tuning.rtc.loopback_only = true;
  auto status = std::make_shared<SharedLiveStatus>();
  auto commands = start_live(std::move(params), status, RepaintCallback([] {}), std::move(tuning));

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string url;
  while (std::chrono::steady_clock::now() < deadline) {
    url = status->snapshot().viewer_url;
    if (!url.empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  // Every path ends the live before the X server goes away.
  EXPECT_FALSE(url.empty()) << "the live never went on air";
  if (!url.empty()) {
    rtc::testing::ChildProcess probe({"node", rtc::testing::source_dir() + "/tests/live/video_probe.js", url},
                                     /*pipe_stdin=*/true, /*pipe_stdout=*/true);
    std::string last_line;
    auto wait_for = [&](auto&& wanted) {
      while (auto line = probe.read_line()) {
        last_line = *line;
        auto p = read_probe(*line);
        if (p && wanted(*p)) return p;
        if (std::chrono::steady_clock::now() > deadline + 30s) break;
      }
      return std::optional<Probe>{};
    };
    // 640x480 limited to 360 rows: 480x360.
    auto red = wait_for([](const Probe& p) { return p.w > 0 && p.r > 180 && p.g < 70 && p.b < 70; });
    if (!red) {
      ADD_FAILURE() << "the viewer never showed the red screen; last probe: " << last_line
                    << "; screen centre " << std::hex << xvfb.centre();
      for (const auto& e : status->snapshot().events) ADD_FAILURE() << e;
    }
    if (red) {
      EXPECT_EQ(std::pair(red->w, red->h), std::pair(480, 360));
      xvfb.paint(0x2040E0);
      auto blue = wait_for([](const Probe& p) { return p.b > 180 && p.r < 70; });
      EXPECT_TRUE(blue) << "the viewer never showed the blue screen; last probe: " << last_line;
    }
  }

  commands.send(LiveCommand{LiveCommand::End{}});
  while (std::chrono::steady_clock::now() < deadline + 60s &&
         !std::holds_alternative<LivePhase::Ended>(status->snapshot().phase.value)) {
    std::this_thread::sleep_for(20ms);
  }
  const LiveStatus ended = status->snapshot();
  const auto* end = std::get_if<LivePhase::Ended>(&ended.phase.value);
  ASSERT_NE(end, nullptr) << "the live did not end after End";
  EXPECT_EQ(end->text, "live encerrada");
  for (const auto& e : ended.events) EXPECT_FALSE(e.starts_with("o vídeo parou")) << e;
}

}  // namespace
}  // namespace cvx::live
