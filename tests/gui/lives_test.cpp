#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/program_end.h"
#include "fake_host.h"
#include "gui/lives_logic.h"
#include "support/http_test_server.h"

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
  run_lives_poll("https://s", "tok", lives, host.window,
                 [](std::string site, std::string token, std::stop_token) {
                   return live::LivesResult{live::LivesResult::Refused{site + "|" + token}};
                 });
  auto answer = lives->get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<live::LivesResult::Refused>(answer->value).text, "https://s|tok");
  EXPECT_EQ(host.window->repaints.load(), 1);
}

TEST(LivesList, ClosingDuringAStalledRequestEndsThePollAtOnce) {
  struct Case {
    const char* name;
    std::string raw;  // what the site sends before it stalls
  };
  const std::vector<Case> cases = {
      {"nothing", ""},
      {"the status and part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"lives\": ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvx::test::HttpTestServer site([&c](const cvx::test::HttpTestRequest&) {
      return cvx::test::HttpTestReply{c.raw, true};
    });
    core::ThreadRegistry threads;
    FakeHost host;
    HostApp app = host.app();
    app.settings.last_site = site.url("");
    app.settings.app_token = "tok";
    app.services.threads = &threads;
    app.services.fetch_lives = [](std::string s, std::string token, std::stop_token stop) {
      return live::fetch_lives(s, token, live::kLivesTimeout, std::move(stop));
    };
    spawn_lives_poll(app);
    while (site.requests().empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);

    std::vector<std::string> log;
    const auto started = std::chrono::steady_clock::now();
    const auto running = app::finish_threads(threads, app::kProgramEndLimit,
                                             [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, app::kProgramEndLimit);
    EXPECT_TRUE(running.empty());
    EXPECT_TRUE(log.empty());
    // Nobody looks at an answer any more.
    EXPECT_FALSE(app.lives->get());
    EXPECT_EQ(host.window->repaints.load(), 0);
  }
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
