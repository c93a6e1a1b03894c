// The watch window's neutral parts that ship in the program on every system: the road the first
// argument chooses, the page's messages and events, the view's options and the built-in icon.
#include "app/watch_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/fake_watch_control.h"
#include "app/road.h"
#include "app/window_icon.h"

namespace cvx::app {
namespace {

using FakeControl = test::FakeWatchControl;

TEST(WatchWindow, OnlyExactFullscreenMessagesCount) {
  struct Case {
    const char* message;
    std::optional<bool> fullscreen;
  };
  const Case cases[] = {
      {"fullscreen:on", true},
      {"fullscreen:off", false},
      {"Fullscreen:on", {}},
      {"fullscreen: on", {}},
      {"fullscreen:on ", {}},
      {"fullscreen", {}},
      {"", {}},
      {"fullscreen:OFF", {}},
  };
  for (const Case& c : cases) {
    std::vector<WatchEvent> sent;
    handle_watch_ipc(c.message, "https://srv/r/Ab12#v=x", "https://srv/r/Ab12#v=x",
                     [&](WatchEvent e) { sent.push_back(std::move(e)); });
    if (c.fullscreen) {
      EXPECT_EQ(sent, std::vector<WatchEvent>{WatchEvent{WatchEvent::Fullscreen{*c.fullscreen}}})
          << c.message;
    } else {
      EXPECT_TRUE(sent.empty()) << c.message;
    }
  }
}

TEST(WatchWindow, EventsDriveTheWindow) {
  std::vector<WatchEvent> sent;
  forward_page_title("", [&](WatchEvent e) { sent.push_back(std::move(e)); });
  forward_page_title("Live do Zé", [&](WatchEvent e) { sent.push_back(std::move(e)); });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], WatchEvent{WatchEvent::Title{""}});

  FakeControl control;
  handle_watch_event(sent[0], control);  // an empty title keeps the current one
  handle_watch_event(sent[1], control);
  handle_watch_event(WatchEvent{WatchEvent::Fullscreen{true}}, control);
  handle_watch_event(WatchEvent{WatchEvent::Fullscreen{false}}, control);
  handle_watch_event(WatchEvent{WatchEvent::CloseRequested{}}, control);
  EXPECT_EQ(control.calls,
            (std::vector<std::string>{"title Live do Zé", "fullscreen", "windowed", "exit 0"}));
}

TEST(WatchWindow, WindowAndWebViewSettings) {
  EXPECT_EQ(kWatchInitScript.size(), 150u);
  EXPECT_EQ(watch_data_folder(std::filesystem::path("/home/u/.local/share")),
            std::filesystem::path("/home/u/.local/share/Corvalumetrix/WebView2"));
  EXPECT_EQ(watch_data_folder(std::nullopt), std::nullopt);

  auto icon = decode_window_icon();
  const auto options = watch_view_options("https://srv/r/Ab12#v=x", icon, std::filesystem::path("/d"));
  EXPECT_EQ(options.title, "Corvalumetrix · assistindo");
  EXPECT_EQ(std::vector<int>({options.width, options.height, options.min_width, options.min_height}),
            std::vector<int>({1280, 760, 480, 300}));
  EXPECT_EQ(options.url, "https://srv/r/Ab12#v=x");
  EXPECT_EQ(options.init_script, kWatchInitScript);
  EXPECT_EQ(options.browser_arguments,
            "--disable-features=msWebOOUI,msPdfOOUI --autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(options.data_folder, std::filesystem::path("/d"));
  EXPECT_TRUE(options.icon.has_value());
}

TEST(WindowIcon, BuiltInIconDecodesToRgba256) {
  auto icon = decode_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  EXPECT_EQ(icon->pixels.size(), 256u * 256u * 4u);
  // Rounded corners: the very corner is transparent, the middle opaque.
  EXPECT_EQ(icon->pixels[3], 0);
  EXPECT_EQ(icon->pixels[(128 * 256 + 60) * 4 + 3], 255);

  const std::uint8_t broken[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_png(broken));
  EXPECT_FALSE(decode_png({}));
}

TEST(Road, FirstArgumentChoosesTheWindow) {
  const std::string watch_link = "corvalumetrix://watch/?s=https%3A%2F%2Fsrv%2F&r=Ab12&v=a%20b";
  EXPECT_EQ(choose_road(watch_link), Road(WatchRoad{"https://srv/r/Ab12#v=a%20b"}));
  for (const std::optional<std::string>& other :
       {std::optional<std::string>{}, std::optional<std::string>{"https://srv/#t=abc"},
        std::optional<std::string>{"corvalumetrix://watch/?s=https%3A%2F%2Fsrv&r=Ab-12&v=x"},
        std::optional<std::string>{"CORVALUMETRIX://watch/?s=https%3A%2F%2Fsrv&r=Ab12&v=x"},
        std::optional<std::string>{"palavra"}, std::optional<std::string>{""}}) {
    EXPECT_EQ(choose_road(other), Road(HostRoad{other})) << other.value_or("(none)");
  }

  const char* none[] = {"corvalumetrix"};
  EXPECT_EQ(first_argument(1, none), std::nullopt);
  const char* two[] = {"corvalumetrix", "primeiro", watch_link.c_str()};
  EXPECT_EQ(first_argument(3, two), "primeiro");
  const char* broken[] = {"corvalumetrix",
                          "a\xff"
                          "b"};
  EXPECT_EQ(first_argument(2, broken),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace cvx::app
