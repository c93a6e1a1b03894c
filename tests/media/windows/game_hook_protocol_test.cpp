// The hook host against the game stand-in (tools/fake-game) as two Windows processes, with the
// system's named objects, helper processes and files: injection through the helper's real command
// line (a hook folder whose path has spaces and an accent), the block, restart, every failure the
// stand-in can act out, and nothing left behind. The game's texture is opened on the video device;
// where the system shares no texture (Wine), that step fails as a texture of another adapter does.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/game_hook.h"
#include "media/game_hook_failure_cases.h"
#include "media/game_hook_info.h"
#include "media/game_hook_protocol_steps.h"
#include "media/windows/fake_game_process.h"
#include "media/windows/windows_video.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/named_objects.h"
#include "platform/temp_dir.h"
#include "platform/windows/hresult_error.h"
#include "support/prerequisites.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;
using test::FakeGame;
using test::tool;

void set_env(const char* name, const char* value) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  if (!value) {
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    return;
  }
  const std::wstring wide_value(value, value + std::char_traits<char>::length(value));
  SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

// The failure of a game's texture that the device cannot open, as Wine gives it.
const std::string kTextureNotShared =
    "não consegui abrir a textura do jogo (outra placa de vídeo?): " +
    platform::to_failure(platform::windows::hresult_error(E_NOTIMPL)).message;

// The named objects of one game, and of this host for it, that can still be opened.
std::vector<std::string> leftover_names(std::uint32_t pid, std::uint64_t window) {
  auto& objects = platform::system_named_objects();
  std::vector<std::string> names;
  for (const auto base : {kHookRestart, kHookStop, kHookInitialize, kHookReady, kHookExit}) {
    if (objects.open_event(hook_object_name(base, pid))) names.push_back(hook_object_name(base, pid));
  }
  for (const auto base : {kHookKeepAlive, kHookTextureMutex1, kHookTextureMutex2}) {
    if (objects.open_mutex(hook_object_name(base, pid))) names.push_back(hook_object_name(base, pid));
  }
  if (objects.open_mapping(hook_object_name(kHookInfoMapping, pid)))
    names.push_back(hook_object_name(kHookInfoMapping, pid));
  for (std::uint32_t generation = 1; generation < 16; ++generation) {
    const auto name = hook_texture_mapping_name(window, (pid << 4) | generation);
    if (objects.open_mapping(name)) names.push_back(name);
  }
  return names;
}

class WindowsGameHook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(tool("fake-game"))) << tool("fake-game") << " not built";
    auto desktop = platform::system_video_platform().open_desktop();
    ASSERT_TRUE(desktop) << desktop.error().with_causes();
    desktop_ = std::move(*desktop);
    device_ = test::default_device();
    ASSERT_TRUE(device_.device);
    // The helpers' command lines carry the hook's path: spaces and an accent must arrive intact.
    app_data_ = temp_.path() / L"dados do usu\u00e1rio";
    std::filesystem::create_directories(app_data_);
    injector_ = test::read_text(tool("fake-inject-helper"));
    offsets_ = test::read_text(tool("fake-get-graphics-offsets"));
    ASSERT_FALSE(injector_.empty() || offsets_.empty());
    use_helpers_of(false);
    set_env("FAKE_INJECT_EXIT", nullptr);
    set_env("FAKE_OFFSETS_TEXT", nullptr);
  }

  void TearDown() override {
    set_env("FAKE_INJECT_EXIT", nullptr);
    set_env("FAKE_OFFSETS_TEXT", nullptr);
  }

  // Only the helpers of one bitness are programs: running the other's fails, so a start that gets
  // past the helpers chose the game's bitness.
  void use_helpers_of(bool is_32bit) {
    static constexpr std::string_view kNotAProgram = "not a program";
    files_.bytes = {"hook 64",
                    "hook 32",
                    is_32bit ? kNotAProgram : injector_,
                    is_32bit ? injector_ : kNotAProgram,
                    is_32bit ? kNotAProgram : offsets_,
                    is_32bit ? offsets_ : kNotAProgram};
  }

  GameHookPorts ports(OffsetsCache& cache) {
    return GameHookPorts{platform::system_named_objects(),
                         platform::system_hook_processes(),
                         platform::system_hook_files(),
                         platform::system_shared_textures(),
                         *desktop_,
                         platform::SteadyClock::instance(),
                         app_data_,
                         &files_,
                         cache};
  }

  std::unique_ptr<platform::IDesktop> desktop_;
  D3dDevice device_;
  test::TempDir temp_;
  std::filesystem::path app_data_;
  std::string injector_, offsets_;
  HookFileSet files_;
  OffsetsCache cache_;
};

TEST_F(WindowsGameHook, InjectsFillsTheBlockOpensTheTextureAndWakesTheLoadedHookAgain) {
  std::uint32_t pid = 0;
  std::uint64_t window = 0;
  {
    FakeGame game({});
    ASSERT_TRUE(game.started());
    std::tie(pid, window) = game.ready();
    ASSERT_NE(window, 0u);
    auto hook_ports = ports(cache_);
    {
      auto capture = start_game_hook(hook_ports, device_, window, 30);
      // The block as the hook read it: interval for 30 fps, the version bytes, the offsets slots.
      EXPECT_EQ(game.line("initialized"), test::kInitializedAt30Fps);
      // A 64-bit game: the 64-bit hook went to the injector, which checked its three arguments.
      EXPECT_EQ(test::read_text(hook_folder(app_data_) / "graphics-hook64.dll"), "hook 64");
      if (capture) {
        EXPECT_EQ(game_hook_size(*capture), (platform::Size{320, 240}));
        EXPECT_EQ(game_hook_format(*capture), 87u);
        EXPECT_EQ(test::game_pixel(device_, *capture, 300, 200), (std::array<int, 3>{0, 200, 0}))
            << "the game's green picture";
        EXPECT_EQ(test::reopen_published_textures(*capture, 3), 3);
        EXPECT_FALSE(game_hook_left(*capture));
      } else {
        ASSERT_TRUE(test::running_under_wine()) << capture.error().with_causes();
        EXPECT_EQ(capture.error().with_causes(), kTextureNotShared);
      }
    }
    EXPECT_EQ(game.line("stopped"), "stopped") << "Stop is signalled when the capture is dropped";

    // The hook is still loaded: the next start wakes it through Restart, without the injector.
    auto again = start_game_hook(hook_ports, device_, window, 60);
    if (!again) {
      EXPECT_EQ(again.error().with_causes(), kTextureNotShared);
    }
    EXPECT_EQ(game.line("restarted"), "restarted");
    EXPECT_EQ(game.count("injected"), 1);
    EXPECT_EQ(game.count("initialized interval 16666666 "), 1);
  }
  EXPECT_EQ(leftover_names(pid, window), std::vector<std::string>{});
}

TEST_F(WindowsGameHook, EachFailureOfTheGameGivesItsText) {
  for (const auto& c : test::kGameHookFailureCases) {
    SCOPED_TRACE(c.text);
    if (c.env_name) set_env(c.env_name, c.env_value);
    std::uint32_t pid = 0;
    std::uint64_t window = 0;
    {
      FakeGame game(c.flags);
      ASSERT_TRUE(game.started());
      std::tie(pid, window) = game.ready();
      ASSERT_NE(window, 0u);
      OffsetsCache fresh;
      auto hook_ports = ports(fresh);
      auto capture = start_game_hook(hook_ports, device_, window, 30);
      ASSERT_FALSE(capture);
      EXPECT_EQ(capture.error().with_causes(), c.text);
      if (c.stop_expected) {
        EXPECT_EQ(game.line("stopped"), "stopped");
      }
    }
    if (c.env_name) set_env(c.env_name, nullptr);
    EXPECT_EQ(leftover_names(pid, window), std::vector<std::string>{});
  }
}

TEST_F(WindowsGameHook, NoticesNewSizesAndFormatsAndTheGameLeaving) {
  std::uint32_t pid = 0;
  std::uint64_t window = 0;
  {
    FakeGame game({"--resize-after", "8", "--format-after", "30", "--exit-after", "60"});
    ASSERT_TRUE(game.started());
    std::tie(pid, window) = game.ready();
    auto hook_ports = ports(cache_);
    auto capture = start_game_hook(hook_ports, device_, window, 30);
    if (!capture) {
      ASSERT_TRUE(test::running_under_wine()) << capture.error().with_causes();
      EXPECT_EQ(capture.error().with_causes(), kTextureNotShared);
      GTEST_SKIP() << "this system opens no shared texture (" << capture.error().with_causes()
                   << "); run this test on Windows 10 with a GPU";
    }
    const auto watched = test::watch_until_left(*capture);
    EXPECT_EQ(watched.changes, (std::vector<std::string>{"384x272 87", "384x272 28"}));
    EXPECT_TRUE(watched.left) << "the game's end is seen";
    EXPECT_TRUE(game.wait_exit());
  }
  EXPECT_EQ(leftover_names(pid, window), std::vector<std::string>{});
}

// The first visible top-level window of the process, waited for up to 10 s.
HWND process_window(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  for (int i = 0; i < 100 && !search.found; ++i) {
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner != s.pid || !IsWindowVisible(window)) return TRUE;
          s.found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) std::this_thread::sleep_for(100ms);
  }
  return search.found;
}

// A 32-bit program of the system (on 64-bit Windows, SysWOW64's Notepad) stands for a 32-bit game:
// the start runs the 32-bit helpers, and since no hook loads into it, ends waiting for the hook.
// Under Wine the 32-bit programs need a kernel that runs them (wine-run says whether, in
// CVX_WINE_32_BIT) and Wine's 32-bit half.
TEST_F(WindowsGameHook, AThirtyTwoBitGameGetsTheThirtyTwoBitHelpers) {
  const auto wine_32_bit = platform::environment_variable("CVX_WINE_32_BIT");
  if (wine_32_bit && wine_32_bit->starts_with("kernel-refuses")) {
    GTEST_SKIP() << "this kernel runs no 32-bit programs (" << *wine_32_bit << ")";
  }
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);
  const auto notepad = std::filesystem::path(std::wstring(folder, length)) / L"notepad.exe";
  if (length == 0 || !std::filesystem::exists(notepad)) {
    if (wine_32_bit) {
      CVX_REQUIRE_PREREQUISITE(
          false, "Wine's 32-bit half (wine32, i386) with no 32-bit program in SysWOW64: " << *wine_32_bit);
    }
    GTEST_SKIP() << "no 32-bit program of the system here; run this test on 64-bit Windows 10";
  }
  std::wstring line = L"\"" + notepad.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &created)) {
    GTEST_SKIP() << "this system does not run 32-bit programs ("
                 << platform::windows::hresult_error(HRESULT_FROM_WIN32(GetLastError())).text
                 << "); run this test on 64-bit Windows 10";
  }
  CloseHandle(created.hThread);
  const HWND window = process_window(created.dwProcessId);
  // The injector stand-in reports to the game stand-in's event, named after the window's thread;
  // Notepad has none, so the test holds it.
  const DWORD thread = window ? GetWindowThreadProcessId(window, nullptr) : 0;
  auto injected = platform::system_named_objects().create_event("FakeGameInject" + std::to_string(thread));
  use_helpers_of(true);
  OffsetsCache fresh;
  auto hook_ports = ports(fresh);
  auto capture = window ? start_game_hook(hook_ports, device_, reinterpret_cast<std::uint64_t>(window), 30)
                        : core::Result<GameHookCapture>(core::fail("no window"));
  TerminateProcess(created.hProcess, 0);
  WaitForSingleObject(created.hProcess, 10000);
  CloseHandle(created.hProcess);
  ASSERT_NE(window, nullptr) << "the 32-bit program showed no window in 10 s";
  ASSERT_TRUE(injected) << injected.error().text;
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().with_causes(), "o hook não carregou no jogo em 5 s");
  EXPECT_TRUE((*injected)->test()) << "the 32-bit injector was run for the window's thread";
  EXPECT_TRUE(fresh.get(true).has_value()) << "the 32-bit offsets were read";
  EXPECT_FALSE(fresh.get(false).has_value());
}

}  // namespace
}  // namespace cvx::media
