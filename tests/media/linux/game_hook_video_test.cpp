// The video thread with game injection on, against the game stand-in under a private Xvfb: the
// game's own picture is what the encoder gets; a failed injection and a hook that leaves fall
// back to window capture with their notes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>

#include "core/channel.h"
#include "h264_test_decoder.h"
#include "media/game_hook_video.h"
#include "media/linux/fake_game_process.h"
#include "media/video_pipeline.h"
#include "platform/duplication.h"
#include "platform/graphics_capture.h"
#include "platform/temp_dir.h"
#include "platform/video_platform.h"
#include "private_screen_suite.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;

struct DecodedPictures {
  void decode(const EncodedVideoFrame& bytes) {
    av.decode(bytes, [this](const AVFrame& frame) {
      ++pictures;
      width = frame.width;
      height = frame.height;
      // The luma of the picture's left column band, clear of the game's moving bar most of the time.
      center_luma = frame.data[0][(height / 2) * frame.linesize[0] + 2];
    });
  }
  test::H264TestDecoder av;
  int pictures = 0, width = 0, height = 0, center_luma = -1;
};

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class GameHookVideo : public test::PrivateScreenSuite {
 protected:
  void SetUp() override {
    PrivateScreenSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    injector_ = file_bytes(test::tool("fake-inject-helper"));
    offsets_ = file_bytes(test::tool("fake-get-graphics-offsets"));
    files_.bytes = {"hook 64", "hook 32", injector_, injector_, offsets_, offsets_};
  }

  // Runs the video loop on the game's window until `until` holds (or the loop ends), then stops it.
  void run(platform::WindowId window, const std::function<bool()>& until) {
    auto [command_tx, command_rx] = core::make_unbounded_channel<VideoCommand>();
    auto [frame_tx, frame_rx] = core::make_bounded_channel<EncodedVideoFrame>(64);
    std::atomic<bool> done = false;
    std::thread thread([&, rx = std::move(command_rx), tx = std::move(frame_tx)]() mutable {
      auto& platform = platform::system_video_platform();
      auto desktop = platform.open_desktop();
      if (!desktop) {
        done = true;
        return;
      }
      auto hook = system_game_hook_ports(**desktop, platform::SteadyClock::instance());
      hook.local_app_data = app_data_.path();
      hook.hook_files = &files_;
      GameHookPorts ports_for_test{hook.objects,        hook.processes,  hook.files,
                                   hook.textures,       hook.desktop,    hook.clock,
                                   hook.local_app_data, hook.hook_files, cache_};
      VideoPorts ports{platform.gpu(),
                       platform.media(),
                       **desktop,
                       platform::system_duplication(),
                       platform::system_graphics_capture(),
                       platform::SteadyClock::instance(),
                       [this](std::string_view l) {
                         std::lock_guard lock(mutex_);
                         log_.emplace_back(l);
                       },
                       [](std::string_view) {},
                       &ports_for_test};
      VideoConfig config{CaptureSource{CaptureSource::Window{window}}};
      config.fps = 30;
      config.max_height = 1080;
      config.kbps = 2000;
      config.game_hook = true;
      result_ = run_video_pipeline(ports, config, rx, tx, [this](VideoStatus s) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(std::move(s));
      });
      done = true;
    });
    for (int i = 0; i < 600 && !done && !until(); ++i) {
      if (auto f = frame_rx.receive_for(100ms)) decoder_.decode(*f);
    }
    command_tx.send(VideoCommand::stop());
    while (!done) {
      if (auto f = frame_rx.receive_for(50ms)) decoder_.decode(*f);
    }
    thread.join();
  }

  std::vector<VideoStatus> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void expect_game_then_window(const std::vector<std::string>& flags, std::string_view log_line);

  bool logged(std::string_view line) {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  test::TempDir app_data_;
  std::string injector_, offsets_;
  HookFileSet files_;
  OffsetsCache cache_;
  DecodedPictures decoder_;
  std::optional<VideoResult> result_;
  std::mutex mutex_;
  std::vector<VideoStatus> statuses_;
  std::vector<std::string> log_;
};

platform::WindowId window_of(test::FakeGame& game) {
  std::istringstream ready(game.line("ready "));
  std::string word;
  std::uint32_t pid = 0;
  platform::WindowId window = 0;
  ready >> word >> pid >> window;
  return window;
}

constexpr int kGreenLuma = 139;  // the game's picture
constexpr int kBlueLuma = 73;    // the window's own fill

bool near(int luma, int expected) {
  return luma >= expected - 6 && luma <= expected + 6;
}

// Runs a game with `flags` whose hook goes away after a while: the game's picture is encoded,
// then the window's, with `log_line` and the fallback note reported at once.
void GameHookVideo::expect_game_then_window(const std::vector<std::string>& flags,
                                            std::string_view log_line) {
  test::FakeGame game(flags);
  const auto window = window_of(game);
  ASSERT_NE(window, 0u);
  bool saw_game = false;
  run(window, [&] {
    saw_game = saw_game || (decoder_.width == 320 && near(decoder_.center_luma, kGreenLuma));
    return saw_game && near(decoder_.center_luma, kBlueLuma) && decoder_.width == 640;
  });
  ASSERT_TRUE(result_);
  EXPECT_TRUE(*result_) << result_->error().with_causes();
  const auto reports = statuses();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().method, kMethodGameHook);
  EXPECT_EQ(reports.front().note, std::nullopt);
  EXPECT_EQ(std::pair(reports.front().width, reports.front().height), std::pair(320u, 240u));
  EXPECT_TRUE(saw_game) << "the game's green picture reached the encoder";
  EXPECT_TRUE(logged(log_line));
  const auto after = std::find_if(reports.begin(), reports.end(), [](const VideoStatus& s) {
    return s.note == std::string(kHookStoppedNote);
  });
  ASSERT_NE(after, reports.end()) << "the fallback is reported at once";
  EXPECT_EQ(after->method, kMethodGraphicsCapture);
  EXPECT_EQ(std::pair(after->width, after->height), std::pair(640u, 480u));
  EXPECT_TRUE(near(decoder_.center_luma, kBlueLuma)) << "window capture took over";
}

TEST_F(GameHookVideo, TheGamesPictureIsEncodedUntilTheHookLeavesThenTheWindowIs) {
  expect_game_then_window({"--unhook-after", "150"}, kHookLeftLogLine);
}

// The hook keeps signalling new frames, but its texture can no longer be opened: instead of
// repeating the last picture for ever, the capture goes back to the window.
TEST_F(GameHookVideo, ATextureThatCannotBeOpenedAnyMoreFallsBackToTheWindow) {
  expect_game_then_window(
      {"--lose-texture-after", "60"},
      "a textura do jogo sumiu (o hook não publicou a textura): seguindo pela captura de janela");
}

// The game draws in a render window of its own, which the hook's block names: its picture is
// captured all the same.
TEST_F(GameHookVideo, AGameDrawingInItsOwnRenderWindowIsCaptured) {
  test::FakeGame game({"--render-window"});
  const auto window = window_of(game);
  ASSERT_NE(window, 0u);
  run(window, [&] { return decoder_.width == 320 && near(decoder_.center_luma, kGreenLuma); });
  const auto reports = statuses();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().method, kMethodGameHook);
  EXPECT_EQ(reports.front().note, std::nullopt);
  EXPECT_TRUE(near(decoder_.center_luma, kGreenLuma)) << "the game's picture reached the encoder";
}

TEST_F(GameHookVideo, AFailedInjectionIsNotedAndTheWindowIsCaptured) {
  test::FakeGame game({"--capture-type", "0"});
  const auto window = window_of(game);
  ASSERT_NE(window, 0u);
  run(window, [&] { return decoder_.pictures >= 3 && near(decoder_.center_luma, kBlueLuma); });
  const auto reports = statuses();
  ASSERT_FALSE(reports.empty());
  const std::string failure = "o jogo está em outra placa de vídeo (o hook caiu para memória comum)";
  EXPECT_EQ(reports.front().note, "a injeção falhou (" + failure + "): seguindo pela captura de janela");
  EXPECT_EQ(reports.front().method, kMethodGraphicsCapture);
  EXPECT_TRUE(logged("injeção no jogo falhou: " + failure));
  EXPECT_TRUE(near(decoder_.center_luma, kBlueLuma));
  EXPECT_EQ(game.line("stopped"), "stopped") << "the hook is told to stop";
}

}  // namespace
}  // namespace cvx::media
