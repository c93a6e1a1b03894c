#include <gtest/gtest.h>

#include "fake_host.h"
#include "gui/live_panel_logic.h"
#include "gui/options_changes.h"

namespace cvx::gui {
namespace {

using test::FakeHost;
using Command = live::LiveCommand;

TEST(OptionsChanges, GroupsSourceRewriteAndOneSave) {
  FakeHost host;
  HostApp app = host.app();
  app.sources = {test::monitor(0, "🖥 Tela 1"), test::window(9, "🗔 Jogo")};

  // Nothing changed: nothing reported, nothing saved.
  OptionsEntry entry = options_entry(app);
  EXPECT_EQ(finish_options(app, entry), OptionsChanges{});
  EXPECT_TRUE(host.saves.empty());

  // A new source and a new relay flag: source rewritten, two groups, one save.
  entry = options_entry(app);
  app.selected_source = 1;
  app.settings.sfu = !app.settings.sfu;
  EXPECT_EQ(finish_options(app, entry), (OptionsChanges{true, true, false, false}));
  EXPECT_EQ(app.settings.source, "🗔 Jogo");
  ASSERT_EQ(host.saves.size(), 1u);

  struct Case {
    const char* what;
    std::function<void(HostApp&)> change;
    OptionsChanges expected;
  };
  const Case cases[] = {
      {"fps", [](HostApp& a) { a.settings.fps = 30; }, {true, false, false, false}},
      {"height", [](HostApp& a) { a.settings.max_height = 0; }, {true, false, false, false}},
      {"gpu", [](HostApp& a) { a.settings.gpu = "GPU"; }, {true, false, false, false}},
      {"hook", [](HostApp& a) { a.settings.game_hook = true; }, {true, false, false, false}},
      {"audio", [](HostApp& a) { a.settings.audio = false; }, {false, false, true, false}},
      {"admit", [](HostApp& a) { a.settings.auto_admit = true; }, {false, false, false, true}},
      {"accepted only", [](HostApp& a) { a.settings.game_hook_accepted = true; }, {}},
  };
  for (const Case& c : cases) {
    FakeHost h;
    HostApp a = h.app();
    const OptionsEntry e = options_entry(a);
    c.change(a);
    EXPECT_EQ(finish_options(a, e), c.expected) << c.what;
    EXPECT_EQ(h.saves.size(), c.expected.any() ? 1u : 0u) << c.what;
  }

  // An index past the end clears the stored source.
  entry = options_entry(app);
  app.selected_source = 5;
  EXPECT_TRUE(finish_options(app, entry).video_changed);
  EXPECT_EQ(app.settings.source, std::nullopt);
}

TEST(OptionsChanges, RefreshKeepsTheSameWindowSelected) {
  FakeHost host;
  HostApp app = host.app();
  app.sources = {test::monitor(0, "🖥 Tela 1"), test::window(9, "🗔 Jogo")};
  app.selected_source = 1;
  host.next_sources = {test::monitor(0, "🖥 Tela 1"), test::window(3, "🗔 Outra"),
                       test::window(9, "🗔 Jogo")};
  OptionsEntry entry = options_entry(app);
  refresh_sources(app);
  EXPECT_EQ(app.selected_source, 2u);
  EXPECT_TRUE(finish_options(app, entry).video_changed);

  // The window closed: the first entry; already 0 means no change and the old label stays.
  host.next_sources = {test::monitor(0, "🖥 Tela 1")};
  refresh_sources(app);
  EXPECT_EQ(app.selected_source, 0u);
  app.selected_source = 0;
  app.settings.source = "🗔 Velha";
  entry = options_entry(app);
  refresh_sources(app);
  EXPECT_EQ(finish_options(app, entry), OptionsChanges{});
  EXPECT_EQ(app.settings.source, "🗔 Velha");
}

TEST(OptionsChanges, GameHookNeedsTheWarningOnce) {
  FakeHost host;
  HostApp app = host.app();
  toggle_game_hook(app, true);
  EXPECT_FALSE(app.settings.game_hook);
  EXPECT_TRUE(app.hook_warning_open);
  app.hook_warning_open = false;  // "Cancelar"
  const OptionsEntry entry = options_entry(app);
  accept_game_hook(app);
  EXPECT_TRUE(app.settings.game_hook && app.settings.game_hook_accepted);
  EXPECT_FALSE(app.hook_warning_open);
  EXPECT_EQ(host.saves.size(), 1u);
  EXPECT_TRUE(finish_options(app, entry).video_changed);
  toggle_game_hook(app, false);
  EXPECT_FALSE(app.settings.game_hook);
  toggle_game_hook(app, true);  // accepted before: switches directly
  EXPECT_TRUE(app.settings.game_hook);
  EXPECT_FALSE(app.hook_warning_open);
}

TEST(LivePanel, OptionCommandsInOrder) {
  FakeHost host;
  HostApp app = host.app();
  app.sources = {test::monitor(2, "🖥 Tela 3")};
  app.settings.max_height = 0;
  app.settings.fps = 30;
  app.settings.gpu = "G";
  app.settings.game_hook = true;
  app.settings.sfu = true;
  app.settings.audio = false;
  app.settings.auto_admit = true;
  const OptionsChanges all{true, true, true, true};
  media::VideoConfig config{
      media::CaptureSource{media::CaptureSource::Monitor{2}}, "G", 30, 4320, 6000, false};
  EXPECT_EQ(option_commands(app, all),
            (std::vector<Command>{Command{Command::SetVideo{config}}, Command{Command::SetSfu{true}},
                                  Command{Command::SetAudio{false}}, Command{Command::SetAutoAdmit{true}}}));
  app.hook_allowed = true;
  config.game_hook = true;
  EXPECT_EQ(option_commands(app, {true, false, false, false}),
            std::vector<Command>{Command{Command::SetVideo{config}}});

  app.sources.clear();  // no valid selection: no SetVideo, the others still go
  EXPECT_EQ(option_commands(app, all),
            (std::vector<Command>{Command{Command::SetSfu{true}}, Command{Command::SetAudio{false}},
                                  Command{Command::SetAutoAdmit{true}}}));
}

TEST(LivePanel, FrameCommandsArriveInDrawingOrderAndClosedChannelDrops) {
  FakeHost host;
  HostApp app = host.app();
  auto [sender, receiver] = core::make_unbounded_channel<Command>();
  app.live = live::LiveHandle{std::make_shared<live::SharedLiveStatus>(), sender};
  const std::vector<Command> frame{Command{Command::Admit{"v1"}}, Command{Command::Lock{true}},
                                   Command{Command::End{}}};
  send_frame_commands(app, frame);
  for (const Command& expected : frame) {
    auto got = receiver.try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, expected);
  }
  receiver.close();
  send_frame_commands(app, frame);  // dropped without a fuss

  leave_ended_live(app);
  EXPECT_FALSE(app.live);
  EXPECT_FALSE(app.link);
}

TEST(LivePanel, StatisticsLine) {
  struct Case {
    media::VideoStatus video;
    std::string expected;
  };
  const Case cases[] = {
      {{"x264", std::nullopt, "X11", 59.6, 5432.0, 1920, 1080, 0},
       "1920x1080 · 60 fps · 5.4 Mbps · x264 · X11"},
      {{"x264", std::nullopt, "X11", 30.5, 1250.0, 1280, 720, 3},
       "1280x720 · 30 fps · 1.2 Mbps · x264 · X11 · 3 quadros perdidos"},
      {{"x264", std::nullopt, "X11", 29.5, 1350.0, 1280, 720, 0},
       "1280x720 · 30 fps · 1.4 Mbps · x264 · X11"},
      {{"x264", std::nullopt, "X11", 0.0, 0.0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(statistics_line(c.video), c.expected);
}

TEST(LivePanel, GrantedAccessKeptOnceAndTokenClearedOnRefusal) {
  FakeHost host;
  HostApp app = host.app();
  live::LiveStatus copy;
  copy.host_name = "Ana";
  copy.app_access = signaling::AppAccess{"new-token", "https://bot/wake"};
  keep_granted_access(app, copy);
  keep_granted_access(app, copy);
  ASSERT_EQ(host.saves.size(), 1u);
  EXPECT_EQ(host.saves[0].app_token, "new-token");
  EXPECT_EQ(host.saves[0].wake_url, "https://bot/wake");
  EXPECT_EQ(host.saves[0].app_name, "Ana");

  live::LiveStatus refused;
  refused.unauthorized = true;
  keep_granted_access(app, refused);
  keep_granted_access(app, refused);
  ASSERT_EQ(host.saves.size(), 2u);
  EXPECT_EQ(host.saves[1].app_token, std::nullopt);
  EXPECT_EQ(host.saves[1].wake_url, "https://bot/wake");
}

TEST(LivePanel, DetailsShowNewestTwentyNewestFirstAndRelayDots) {
  std::deque<std::string> events;
  for (int i = 1; i <= 25; ++i) events.push_back("linha " + std::to_string(i));
  auto shown = newest_events(events);
  ASSERT_EQ(shown.size(), 20u);
  EXPECT_EQ(shown.front(), "linha 25");
  EXPECT_EQ(shown.back(), "linha 6");
  EXPECT_EQ(newest_events({"a", "b"}), (std::vector<std::string>{"b", "a"}));

  live::LiveStatus copy;
  copy.connected = {"v1", "sfu"};
  EXPECT_TRUE(watcher_connected(copy, {"v1", "A"}));
  EXPECT_FALSE(watcher_connected(copy, {"v2", "B"}));
  copy.sfu = true;
  EXPECT_TRUE(watcher_connected(copy, {"v2", "B"}));
  copy.connected = {"v1"};
  EXPECT_FALSE(watcher_connected(copy, {"v1", "A"}));
}

}  // namespace
}  // namespace cvx::gui
