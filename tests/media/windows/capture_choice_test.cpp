// The capture choice on the system's own services: where Desktop Duplication is missing (Wine),
// the fallback is written to the log and Graphics Capture is tried; where that is missing too, the
// choice ends in the capture's own failure, and so does the video thread, at once: a reason the
// live shows, never a crash or a hang. On Windows 10 with a GPU both open and the test skips.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "media/capture_choice.h"
#include "media/video_pipeline.h"
#include "media/windows/test_window.h"
#include "media/windows/windows_video.h"
#include "platform/clock.h"
#include "platform/duplication.h"
#include "platform/graphics_capture.h"
#include "platform/windows/hresult_error.h"

namespace cvx::media {
namespace {

std::string system_text(HRESULT hr) {
  return platform::to_failure(platform::windows::hresult_error(hr)).message;
}

const std::string kDuplicationMissing =
    "Desktop Duplication indisponível (Desktop Duplication: " + system_text(E_NOTIMPL) +
    "); usando a captura comum";

class WindowsCaptureChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = test::start_media_runtime();
    auto desktop = platform::system_video_platform().open_desktop();
    ASSERT_TRUE(desktop) << desktop.error().with_causes();
    desktop_ = std::move(*desktop);
    device_ = test::default_device();
    ASSERT_TRUE(device_.device);
  }

  // Opens the source; skips where the system has the capture services.
  core::Result<CaptureBackend> open(const CaptureSource& source, CaptureTarget target) {
    CaptureContext context{*desktop_,
                           platform::system_video_platform().gpu(),
                           platform::system_duplication(),
                           platform::system_graphics_capture(),
                           device_,
                           [this](std::string_view line) { log_.emplace_back(line); },
                           {}};
    VideoConfig config;
    config.source = source;
    return open_capture_source(context, config, target);
  }

  std::unique_ptr<platform::IRuntimeScope> runtime_;
  std::unique_ptr<platform::IDesktop> desktop_;
  D3dDevice device_;
  std::vector<std::string> log_;
};

#define SKIP_WHERE_CAPTURE_WORKS(opened)                                                    \
  if (opened)                                                                               \
    GTEST_SKIP() << "this system captures (" << (opened)->method()                          \
                 << "); the fallbacks to the end are Wine's, where neither service exists"; \
  if (!test::running_under_wine()) GTEST_SKIP() << "the failure texts asserted here are Wine's"

TEST_F(WindowsCaptureChoice, AMonitorFallsBackFromDuplicationAndEndsInGraphicsCapturesFailure) {
  auto opened = open(CaptureSource{CaptureSource::Monitor{0}}, CaptureTarget::Window);
  SKIP_WHERE_CAPTURE_WORKS(opened);
  EXPECT_EQ(log_, std::vector<std::string>{kDuplicationMissing});
  EXPECT_EQ(opened.error().with_causes(), "CreateForMonitor: " + system_text(REGDB_E_CLASSNOTREG));
}

TEST_F(WindowsCaptureChoice, AMonitorThatIsGoneGoesStraightToGraphicsCapture) {
  auto opened = open(CaptureSource{CaptureSource::Monitor{7}}, CaptureTarget::Monitor);
  if (opened) FAIL() << "a monitor that does not exist was opened";
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(opened.error().with_causes(),
            fmt::format("monitor 7 não existe (há {})", desktop_->monitors().size()));
}

TEST_F(WindowsCaptureChoice, AWindowIsCapturedAsAWindowOrThroughItsMonitorWhenFullscreen) {
  const auto monitors = desktop_->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto info = desktop_->monitor_info(monitors[0]);
  ASSERT_TRUE(info);
  const RECT whole{info->rect.left, info->rect.top, info->rect.right, info->rect.bottom};
  test::TestWindow framed(L"janela comum", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {40, 40, 360, 280});
  test::TestWindow fullscreen(L"jogo em tela cheia", WS_POPUP | WS_VISIBLE, 0, whole);
  ASSERT_TRUE(framed.hwnd() && fullscreen.hwnd());
  const std::string window_failure =
      "essa janela não pode ser capturada (fechou?): " + system_text(REGDB_E_CLASSNOTREG);

  struct Case {
    const char* name;
    std::uint64_t window;
    CaptureTarget target;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"window target", framed.id(), CaptureTarget::Window, {}},
      {"monitor target, window not fullscreen", framed.id(), CaptureTarget::Monitor, {}},
      {"monitor target, fullscreen window", fullscreen.id(), CaptureTarget::Monitor, {kDuplicationMissing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto opened = open(CaptureSource{CaptureSource::Window{c.window}}, c.target);
    SKIP_WHERE_CAPTURE_WORKS(opened);
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(opened.error().with_causes(), window_failure);
  }
}

// The video thread on the first monitor. Under Wine it ends at once with the capture's failure,
// before any report; on Windows 10 with a GPU it captures, converts and encodes until Stop.
TEST_F(WindowsCaptureChoice, TheVideoThreadStreamsTheMonitorOrEndsAtOnceWithTheReason) {
  auto& platform = platform::system_video_platform();
  std::vector<std::string> log;
  std::vector<std::string> stderr_lines;
  std::vector<VideoStatus> reports;
  auto [command_tx, command_rx] = core::make_unbounded_channel<VideoCommand>();
  auto [frame_tx, frame_rx] = core::make_bounded_channel<EncodedVideoFrame>(8);
  std::optional<VideoResult> result;
  std::thread video([&, commands = std::move(command_rx), frames = std::move(frame_tx)]() mutable {
    // The thread's own desktop and media runtime, as the video thread has.
    auto runtime = test::start_media_runtime();
    auto desktop = platform.open_desktop();
    if (!desktop) {
      result = std::unexpected(desktop.error());
      return;
    }
    VideoPorts ports{platform.gpu(),
                     platform.media(),
                     **desktop,
                     platform::system_duplication(),
                     platform::system_graphics_capture(),
                     platform::SteadyClock::instance(),
                     [&](std::string_view line) { log.emplace_back(line); },
                     [&](std::string_view line) { stderr_lines.emplace_back(line); }};
    VideoConfig config;
    config.source = CaptureSource{CaptureSource::Monitor{0}};
    config.max_height = 720;
    result = run_video_pipeline(ports, config, commands, frames,
                                [&](const VideoStatus& status) { reports.push_back(status); });
  });
  // Up to 10 s for the first access unit; a thread that failed closes the channel at once.
  auto frame = frame_rx.receive_for(std::chrono::seconds(10));
  command_tx.send(VideoCommand{});
  video.join();
  ASSERT_TRUE(result.has_value());
  if (*result) {
    ASSERT_TRUE(frame) << "the thread ran without an access unit in 10 s";
    ASSERT_FALSE(reports.empty());
    EXPECT_FALSE(reports.front().encoder.empty());
    EXPECT_EQ(reports.front().method, kMethodDuplication);
    EXPECT_LE(reports.front().height, 720u);
    EXPECT_FALSE(**result) << "Stop ends the thread without a closed window";
    GTEST_SKIP() << "this system streams its monitor (" << reports.front().encoder
                 << "); the failure asserted here is Wine's";
  }
  if (!test::running_under_wine()) FAIL() << result->error().with_causes();
  EXPECT_EQ(result->error().with_causes(), "CreateForMonitor: " + system_text(REGDB_E_CLASSNOTREG));
  EXPECT_EQ(log, std::vector<std::string>{kDuplicationMissing});
  EXPECT_TRUE(stderr_lines.empty());
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(frame);
}

}  // namespace
}  // namespace cvx::media
