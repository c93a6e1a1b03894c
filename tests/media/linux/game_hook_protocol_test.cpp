// The hook host against the game stand-in (tools/fake-game) under a private Xvfb, with the real
// named objects, processes and files: injection, the block, the shared texture, restart, every
// failure the stand-in can act out, and nothing left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/convert.h"
#include "media/game_hook.h"
#include "media/game_hook_failure_cases.h"
#include "media/game_hook_protocol_steps.h"
#include "media/game_hook_video.h"
#include "media/linux/fake_game_process.h"
#include "platform/temp_dir.h"
#include "platform/video_platform.h"
#include "private_screen_suite.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;
using test::FakeGame;
using test::tool;

// The named objects of one game (and of this host for it) still present; other tests may run
// at the same time, so only this game's names count (its map ids and texture handles carry its
// pid).
std::vector<std::string> leftover_names(std::uint32_t pid) {
  const auto id = std::to_string(pid);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const auto name = entry.path().filename().string();
    bool ours = (name.find("CaptureHook_") != std::string::npos ||
                 name.find("FakeGameInject") != std::string::npos) &&
                name.ends_with(id);
    if (name.starts_with("CaptureHook_Texture_")) {
      ours = std::stoul(name.substr(name.rfind('_') + 1)) >> 4 == pid;
    }
    if (name.starts_with("CvxSharedTexture_")) {
      ours = std::stoul(name.substr(name.rfind('_') + 1)) >> 12 == (pid & 0xffffu);
    }
    if (ours) names.push_back(name);
  }
  return names;
}

class GameHookProtocol : public test::PrivateScreenSuite {
 protected:
  void SetUp() override {
    PrivateScreenSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(std::filesystem::exists(tool("fake-game"))) << "fake-game not built";
    auto desktop = platform::system_video_platform().open_desktop();
    ASSERT_TRUE(desktop) << desktop.error().with_causes();
    desktop_ = std::move(*desktop);
    auto device = platform::system_video_platform().gpu().create_device(nullptr);
    ASSERT_TRUE(device);
    device_.device = std::shared_ptr<platform::IDevice>(std::move(*device));

    injector_ = test::read_text(tool("fake-inject-helper"));
    offsets_ = test::read_text(tool("fake-get-graphics-offsets"));
    files_.bytes = {"hook 64", "hook 32", injector_, injector_, offsets_, offsets_};
    unsetenv("FAKE_INJECT_EXIT");
    unsetenv("FAKE_OFFSETS_TEXT");
  }

  void TearDown() override {
    unsetenv("FAKE_INJECT_EXIT");
    unsetenv("FAKE_OFFSETS_TEXT");
  }

  GameHookPorts ports() {
    auto p = system_game_hook_ports(*desktop_, platform::SteadyClock::instance());
    p.local_app_data = app_data_.path();
    p.hook_files = &files_;
    return GameHookPorts{p.objects, p.processes,      p.files,      p.textures, p.desktop,
                         p.clock,   p.local_app_data, p.hook_files, cache_};
  }

  // Reads the game's "ready" line; keeps its pid and window for the leftover check.
  platform::WindowId window_of(FakeGame& game) {
    std::istringstream ready(game.line("ready "));
    std::string word;
    ready >> word >> pid_ >> window_;
    return window_;
  }

  std::unique_ptr<platform::IDesktop> desktop_;
  D3dDevice device_;
  test::TempDir app_data_;
  std::string injector_, offsets_;
  HookFileSet files_;
  OffsetsCache cache_;
  std::uint32_t pid_ = 0;
  platform::WindowId window_ = 0;
};

TEST_F(GameHookProtocol, CapturesTheGamesTextureAndWakesTheLoadedHookAgain) {
  {
    FakeGame game({});
    const auto window = window_of(game);
    ASSERT_NE(window, 0u);
    auto hook_ports = ports();
    {
      auto capture = start_game_hook(hook_ports, device_, window, 30);
      ASSERT_TRUE(capture) << capture.error().with_causes();
      EXPECT_EQ(game_hook_size(*capture), (platform::Size{320, 240}));
      EXPECT_EQ(game_hook_format(*capture), 87u);
      EXPECT_EQ(test::game_pixel(device_, *capture, 300, 200), (std::array<int, 3>{0, 200, 0}))
          << "the game's green picture";
      // The block as the hook read it: interval for 30 fps, the version bytes, the offsets slots.
      EXPECT_EQ(game.line("initialized"), test::kInitializedAt30Fps);

      // A tick's grab puts the game's picture into the converter's input, and the NV12 output
      // the encoder gets is the game's green (BT.709 limited: Y 139), not the window's blue.
      auto converter =
          create_nv12_converter(device_, platform::PixelFormat::B8G8R8A8_UNORM, 320, 240, 320, 240, 30);
      ASSERT_TRUE(converter) << converter.error().with_causes();
      auto& input = converter->input_texture();
      ASSERT_TRUE(grab_game_hook_frame(*capture, [&](const platform::ITexture& image) {
        device_.device->copy_to(image, input, 320, 240);
      }));
      auto nv12 = convert_to_nv12(*converter);
      ASSERT_TRUE(nv12) << nv12.error().with_causes();
      auto luma = device_.device->map_for_read(**nv12);
      ASSERT_TRUE(luma);
      int green = 0;
      for (std::uint32_t x = 0; x < 320; ++x) {
        const int y = luma->data[std::size_t{120} * luma->row_pitch + x];
        green += (y >= 136 && y <= 142) ? 1 : 0;
      }
      EXPECT_GE(green, 300) << "a row of the game's picture, but for its moving white bar";

      // Later frames: each HookReady re-opens the texture; the same size is no change.
      EXPECT_EQ(test::reopen_published_textures(*capture, 3), 3);
      EXPECT_FALSE(game_hook_left(*capture));
    }
    EXPECT_EQ(game.line("stopped"), "stopped") << "Stop is signalled when the capture is dropped";

    // The hook is still loaded: the next start wakes it through Restart, without the injector.
    auto again = start_game_hook(hook_ports, device_, window, 60);
    ASSERT_TRUE(again) << again.error().with_causes();
    EXPECT_EQ(game.line("restarted"), "restarted");
    EXPECT_EQ(game.count("injected"), 1);
    EXPECT_EQ(game.count("initialized interval 16666666 "), 1);
  }
  EXPECT_EQ(leftover_names(pid_), std::vector<std::string>{});
}

TEST_F(GameHookProtocol, EachFailureOfTheGameGivesItsText) {
  for (const auto& c : test::kGameHookFailureCases) {
    SCOPED_TRACE(c.text);
    if (c.env_name) setenv(c.env_name, c.env_value, 1);
    {
      FakeGame game(c.flags);
      const auto window = window_of(game);
      ASSERT_NE(window, 0u);
      OffsetsCache fresh;
      auto p = ports();
      GameHookPorts hook_ports{p.objects, p.processes,      p.files,      p.textures, p.desktop,
                               p.clock,   p.local_app_data, p.hook_files, fresh};
      auto capture = start_game_hook(hook_ports, device_, window, 30);
      ASSERT_FALSE(capture);
      EXPECT_EQ(capture.error().with_causes(), c.text);
      if (c.stop_expected) {
        EXPECT_EQ(game.line("stopped"), "stopped");
      }
    }
    if (c.env_name) unsetenv(c.env_name);
    EXPECT_EQ(leftover_names(pid_), std::vector<std::string>{});
  }
}

TEST_F(GameHookProtocol, NoticesNewSizesAndFormatsAndTheGameLeaving) {
  {
    FakeGame game({"--resize-after", "8", "--format-after", "30", "--exit-after", "60"});
    const auto window = window_of(game);
    auto hook_ports = ports();
    auto capture = start_game_hook(hook_ports, device_, window, 30);
    ASSERT_TRUE(capture) << capture.error().with_causes();
    const auto watched = test::watch_until_left(*capture);
    EXPECT_EQ(watched.changes, (std::vector<std::string>{"384x272 87", "384x272 28"}));
    EXPECT_TRUE(watched.left) << "the game's end is seen";
    EXPECT_TRUE(game.wait_exit());
  }
  EXPECT_EQ(leftover_names(pid_), std::vector<std::string>{});
}

}  // namespace
}  // namespace cvx::media
