#include <gtest/gtest.h>

#include "fake_host.h"
#include "gui/lives_logic.h"

namespace cvx::gui {
namespace {

using test::FakeHost;
using namespace std::chrono_literals;

TEST(LivesList, AudienceCardStateAndPollTiming) {
  EXPECT_EQ(audience_text(0), "ninguém assistindo ainda");
  EXPECT_EQ(audience_text(1), "1 assistindo");
  EXPECT_EQ(audience_text(2), "2 assistindo");

  using R = live::LivesResult;
  EXPECT_FALSE(lives_on_air(std::nullopt));
  EXPECT_FALSE(lives_on_air(R{R::Unavailable{}}));
  EXPECT_FALSE(lives_on_air(R{R::Refused{"x"}}));
  EXPECT_FALSE(lives_on_air(R{R::Lives{}}));
  EXPECT_TRUE(lives_on_air(R{R::Lives{{live::LiveInfo{"r", "h", 0, "t"}}}}));

  const std::chrono::steady_clock::time_point t0{10min};
  EXPECT_TRUE(lives_poll_due(std::nullopt, t0));
  EXPECT_FALSE(lives_poll_due(t0, t0 + 29s));
  EXPECT_TRUE(lives_poll_due(t0, t0 + 30s));
  EXPECT_FALSE(lives_poll_due(t0, t0 - 1s));
}

TEST(LivesList, PollNeedsSiteAndTokenAndStoresTheAnswer) {
  FakeHost host;
  HostApp app = host.app();
  spawn_lives_poll(app);
  EXPECT_FALSE(app.last_lives_poll);

  auto lives = std::make_shared<SharedLives>();
  run_lives_poll("https://s", "tok", lives, host.window, [](std::string site, std::string token) {
    return live::LivesResult{live::LivesResult::Refused{site + "|" + token}};
  });
  auto answer = lives->get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<live::LivesResult::Refused>(answer->value).text, "https://s|tok");
  EXPECT_EQ(host.window->repaints.load(), 1);
}

TEST(LivesList, WatchButtonStartsTheProgramWithTheAppWatchLink) {
  FakeHost host;
  HostApp app = host.app();
  app.watch_error = "antigo";
  open_watch_window(app, "https://site/", "room1", "v a");
  ASSERT_EQ(host.spawned.size(), 1u);
  EXPECT_EQ(host.spawned[0],
            "/opt/cvx/corvalumetrix corvalumetrix://watch?s=https%3A%2F%2Fsite&r=room1&v=v%20a");
  EXPECT_FALSE(app.watch_error);

  // Values the program would not take as a watch link never start a second host window.
  for (auto [room, value] :
       {std::pair{"bad room", "v"}, std::pair{"r", ""}, std::pair{"abcdefghijklmnopq", "v"}}) {
    open_watch_window(app, "https://site", room, value);
    ASSERT_TRUE(app.watch_error);
    EXPECT_TRUE(app.watch_error->starts_with("não consegui abrir a janela da live: ")) << *app.watch_error;
  }
  EXPECT_EQ(host.spawned.size(), 1u);

  host.spawn_result = core::fail("No such file or directory");
  open_watch_window(app, "https://site", "room1", "v");
  EXPECT_EQ(app.watch_error, "não consegui abrir a janela da live: No such file or directory");
  host.spawn_result = {};
  host.exe = core::fail("sem caminho");
  open_watch_window(app, "https://site", "room1", "v");
  EXPECT_EQ(app.watch_error, "não achei o app: sem caminho");
  host.exe = std::filesystem::path("/x");
  open_watch_window(app, "https://site", "room1", "v");
  EXPECT_FALSE(app.watch_error);
}

}  // namespace
}  // namespace cvx::gui
