// The watch window's Windows port. The WebView2 runtime exists only on Windows itself (10 and 11
// ship it; Wine has none), so what runs everywhere is the missing-runtime road: without
// WebView2Loader.dll beside the program, opening ends with a web-view failure that names the
// loader, the window goes away, and nothing hangs. A Windows PC with the runtime and the loader
// beside the executable shows the page instead; that case needs a person to look at it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/watch_view.h"
#include "support/prerequisites.h"

namespace cvx::platform {
namespace {

std::filesystem::path program_folder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

TEST(WatchView, WithoutTheLoaderBesideTheProgramOpeningFailsAtTheWebViewNamingIt) {
  if (std::filesystem::exists(program_folder() / "WebView2Loader.dll"))
    GTEST_SKIP() << "WebView2Loader.dll is beside the test program: the runtime's own road applies here";

  WatchViewOptions options;
  options.title = "Corvalumetrix · assistindo";
  options.width = 1280;
  options.height = 760;
  options.min_width = 480;
  options.min_height = 300;
  options.url = "http://127.0.0.1:9/watch";
  options.init_script = "\n";
  int messages = 0;
  WatchViewHandlers handlers;
  handlers.message = [&](std::string_view, std::string_view, const WatchViewPost&) { ++messages; };
  handlers.close_requested = [](WatchViewControl& control) { control.exit(0); };

  auto result = run_watch_view(options, handlers);
  CVX_REQUIRE_PREREQUISITE(
      result || result.error().stage != WatchViewStage::Window,
      "no window on this desktop (no X display for Wine): " << result.error().error.text);
  ASSERT_FALSE(result.has_value()) << "the watch window ran without WebView2Loader.dll";
  EXPECT_EQ(result.error().stage, WatchViewStage::WebView);
  EXPECT_NE(result.error().error.text.find("WebView2Loader.dll"), std::string::npos)
      << result.error().error.text;
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(FindWindowW(L"CorvalumetrixWatchWindow", nullptr), nullptr)
      << "the window stayed after the failure";

  // A second opening in the same process fails the same way (the window class is reused).
  auto again = run_watch_view(options, handlers);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().stage, WatchViewStage::WebView);
}

}  // namespace
}  // namespace cvx::platform
