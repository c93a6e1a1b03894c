#include <gtest/gtest.h>

#include "fake_host.h"
#include "gui/screens.h"

namespace cvx::gui {
namespace {

using test::FakeHost;

app::Settings with_access() {
  app::Settings s;
  s.last_site = "https://site";
  s.app_token = "tok";
  s.wake_url = "https://bot/wake";
  return s;
}

live::LiveHandle some_live() {
  auto [sender, receiver] = core::make_unbounded_channel<live::LiveCommand>();
  return {std::make_shared<live::SharedLiveStatus>(), sender};
}

TEST(ScreenChoice, FirstMatchWins) {
  FakeHost host;
  HostApp app = host.app();
  EXPECT_EQ(choose_screen(app, app::UpdateState::Done), Screen::Welcome);
  EXPECT_EQ(choose_screen(app, app::UpdateState::Checking), Screen::Update);
  EXPECT_EQ(choose_screen(app, app::UpdateState::Updating), Screen::Update);

  // The program runs on without its executable: its screens stay, with the note to reinstall.
  EXPECT_EQ(choose_screen(app, app::UpdateState::MustReinstall), Screen::Welcome);

  app.settings = with_access();
  EXPECT_EQ(choose_screen(app, app::UpdateState::Done), Screen::Home);
  EXPECT_EQ(choose_screen(app, app::UpdateState::MustReinstall), Screen::Home);
  app.settings.wake_url.reset();  // site and token but no wake address
  EXPECT_EQ(choose_screen(app, app::UpdateState::Done), Screen::Welcome);

  app.link = app::ServerLink{"ws://h/ws", "t"};
  EXPECT_EQ(choose_screen(app, app::UpdateState::Done), Screen::Home);

  app.live = some_live();
  EXPECT_EQ(choose_screen(app, app::UpdateState::Checking), Screen::LivePanel);
  EXPECT_EQ(choose_screen(app, app::UpdateState::Done), Screen::LivePanel);
}

TEST(StoredAccess, NeedsSiteTokenAndWakeAddress) {
  app::Settings s = with_access();
  auto access = stored_access(s);
  ASSERT_TRUE(access);
  EXPECT_EQ(*access,
            (live::ServerAccess{live::ServerAccess::App{"https://site", "tok", "https://bot/wake"}}));
  for (auto drop : {&app::Settings::last_site, &app::Settings::app_token, &app::Settings::wake_url}) {
    app::Settings partial = with_access();
    (partial.*drop).reset();
    EXPECT_FALSE(stored_access(partial));
  }
}

TEST(TransmitClick, AccessSourceAndParameters) {
  FakeHost host;
  HostApp app = host.app();
  app.sources = {test::monitor(0, "🖥 Tela 1"), test::window(42, "🗔 Jogo")};
  app.selected_source = 1;
  app.settings = with_access();
  app.settings.max_height = 0;
  app.settings.fps = 30;
  app.settings.gpu = "GPU B";
  app.settings.game_hook = true;
  app.settings.sfu = false;
  app.settings.audio = false;
  app.settings.auto_admit = true;

  // Stored access, "Original" sent as 4320, injection not allowed on this machine.
  auto params = transmit_params(app);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->access, *stored_access(app.settings));
  EXPECT_EQ(params->source, (media::CaptureSource{media::CaptureSource::Window{42}}));
  EXPECT_EQ(params->gpu, "GPU B");
  EXPECT_EQ(params->fps, 30u);
  EXPECT_EQ(params->max_height, 4320u);
  EXPECT_EQ(params->bitrate_kbps, 6000u);
  EXPECT_FALSE(params->game_hook);
  EXPECT_FALSE(params->sfu);
  EXPECT_FALSE(params->audio);
  EXPECT_TRUE(params->auto_admit);

  // A link wins over the stored access; 720 stays 720; injection allowed; fps 0 becomes 60.
  app.link = app::ServerLink{"ws://127.0.0.1:1/ws", "lt"};
  app.settings.max_height = 720;
  app.settings.fps = 0;
  app.hook_allowed = true;
  params = transmit_params(app);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->access, (live::ServerAccess{live::ServerAccess::Link{"ws://127.0.0.1:1/ws", "lt"}}));
  EXPECT_EQ(params->max_height, 720u);
  EXPECT_EQ(params->fps, 60u);
  EXPECT_TRUE(params->game_hook);
}

TEST(TransmitClick, DoesNothingWithoutAccessOrWithSourceOutOfRange) {
  FakeHost host;
  HostApp app = host.app();
  app.sources = {test::monitor(0, "🖥 Tela 1")};
  EXPECT_FALSE(start_transmission(app));  // no access
  app.settings = with_access();
  app.selected_source = 1;
  EXPECT_FALSE(start_transmission(app));  // out of range
  app.sources.clear();
  app.selected_source = 0;
  EXPECT_FALSE(start_transmission(app));  // no sources
  EXPECT_TRUE(host.saves.empty());
  EXPECT_TRUE(host.started.empty());
  EXPECT_FALSE(app.live);
}

TEST(TransmitClick, SavesStartsAndKeepsTheHandle) {
  FakeHost host;
  HostApp app = host.app();
  app.sources = {test::monitor(0, "🖥 Tela 1")};
  app.link = app::ServerLink{"ws://127.0.0.1:1/ws", std::nullopt};
  app.settings.source = "🖥 Tela 1";
  ASSERT_TRUE(start_transmission(app));
  ASSERT_EQ(host.saves.size(), 1u);
  EXPECT_EQ(host.saves[0], app.settings);
  ASSERT_EQ(host.started.size(), 1u);
  ASSERT_TRUE(app.live);
  EXPECT_TRUE(std::holds_alternative<live::LivePhase::Connecting>(app.live->status->snapshot().phase.value));

  // Closing with a live sends End; the channel closed afterwards still waits and sends nothing.
  stop_live_on_exit(app, std::chrono::milliseconds(0));
  auto got = host.receiver->try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, live::LiveCommand{live::LiveCommand::End{}});
  host.receiver.reset();
  stop_live_on_exit(app, std::chrono::milliseconds(0));
}

TEST(LinkAndAccount, UseKeepsTextAndSignOutKeepsSite) {
  FakeHost host;
  HostApp app = host.app();
  app.link_text = "bobagem";
  use_link_text(app);
  EXPECT_FALSE(app.link);
  ASSERT_TRUE(app.link_error);
  EXPECT_EQ(app.link_text, "bobagem");
  app.link_text = "http://127.0.0.1:8080/host#t=abc";
  use_link_text(app);
  ASSERT_TRUE(app.link);
  EXPECT_FALSE(app.link_error);

  host.saves.clear();
  app.settings = with_access();
  app.settings.app_name = "Ana";
  sign_out(app);
  ASSERT_EQ(host.saves.size(), 1u);
  EXPECT_EQ(host.saves[0].app_token, std::nullopt);
  EXPECT_EQ(host.saves[0].last_site, "https://site");
  EXPECT_EQ(host.saves[0].wake_url, "https://bot/wake");
  EXPECT_EQ(host.saves[0].app_name, "Ana");
}

// The access kept belongs to its site: a link of another site used with "Usar" drops it in the
// same save (as a start-up link does), so the lives card never sends one site's token to another,
// and the access the new live grants is then stored against the right site.
TEST(LinkAndAccount, UseWithAnotherSiteDropsTheStoredAccessInTheSameSave) {
  FakeHost host;
  HostApp app = host.app();
  app.settings = with_access();
  app.settings.app_name = "Ana";
  app.settings.fps = 30;
  app.link_text = "https://site/host#t=abc";  // the stored site: nothing changes
  use_link_text(app);
  ASSERT_TRUE(app.link);
  EXPECT_TRUE(host.saves.empty());

  const app::Settings before = app.settings;
  app.link_text = "http://127.0.0.1:8080/host#t=abc";
  use_link_text(app);
  ASSERT_EQ(host.saves.size(), 1u);
  EXPECT_EQ(host.saves[0], test::moved_to_site(before, "http://127.0.0.1:8080"));
  EXPECT_EQ(host.saves[0].fps, 30u);
  EXPECT_EQ(app.settings, host.saves[0]);
  EXPECT_TRUE(stored_access(app.settings) == std::nullopt);

  // A link that does not resolve changes nothing.
  app.link_text = "bobagem";
  use_link_text(app);
  EXPECT_EQ(host.saves.size(), 1u);
}

}  // namespace
}  // namespace cvx::gui
