#include <gtest/gtest.h>

#include "fake_host.h"
#include "gui/ellipsize.h"
#include "gui/fonts.h"
#include "gui/startup.h"
#include "platform/scoped_env.h"

namespace cvx::gui {
namespace {

using test::FakeHost;

TEST(Ellipsize, ShortensByCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  const std::string name25 = "abcdefghijklmnopqrstuvwxy";
  const Case cases[] = {
      {name25, 24, "abcdefghijklmnopqrstuvw…"},
      {name25.substr(0, 24), 24, name25.substr(0, 24)},
      {"ção" + std::string(22, 'a'), 24, "ção" + std::string(20, 'a') + "…"},
      {"ção" + std::string(21, 'a'), 24, "ção" + std::string(21, 'a')},
      {"🖥 " + std::string(40, 'x'), 34, "🖥 " + std::string(31, 'x') + "…"},
      {"", 24, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ellipsize(c.text, c.n), c.expected) << c.text;
}

TEST(GameHookGate, BuildRangeOrVariable) {
  struct Case {
    std::uint32_t build;
    bool variable;
    bool allowed;
  };
  const Case cases[] = {{10239, false, false}, {10240, false, true},  {19045, false, true},
                        {21999, false, true},  {22000, false, false}, {0, false, false},
                        {0, true, true},       {22631, true, true}};
  for (const Case& c : cases) EXPECT_EQ(game_hook_allowed(c.build, c.variable), c.allowed) << c.build;
}

TEST(SiteOfLink, SchemeAndHost) {
  EXPECT_EQ(site_of("wss://h:8443/ws"), "https://h:8443");
  EXPECT_EQ(site_of("ws://127.0.0.1:8080/ws"), "http://127.0.0.1:8080");
  EXPECT_EQ(site_of("ws://h"), "http://h");
  EXPECT_EQ(site_of("WSS://h/ws"), std::nullopt);
  EXPECT_EQ(site_of("https://h/ws"), std::nullopt);
  EXPECT_EQ(site_of("ws:///ws"), std::nullopt);
  EXPECT_EQ(site_of("h/ws"), std::nullopt);
}

struct StartupFixture : ::testing::Test {
  FakeHost host;
  app::Settings stored;
  std::vector<std::string> order;
  std::vector<std::string> update_sites;
  std::uint32_t build = 0;
  bool variable = false;
  std::vector<media::CaptureSourceItem> sources{test::monitor(0, "🖥 Tela 1 (1920x1080)"),
                                                test::window(77, "🗔 Jogo")};

  StartupSystem system() {
    StartupSystem s;
    s.load_settings = [this] {
      order.push_back("settings");
      return stored;
    };
    s.list_gpu_choices = [this] {
      order.push_back("gpus");
      return std::vector<media::GpuChoice>{{"GPU A", false}, {"GPU B", true}};
    };
    s.delete_old_exe = [this] { order.push_back("old exe"); };
    s.list_capture_sources = [this] {
      order.push_back("sources");
      return sources;
    };
    s.start_update = [this](std::string site, std::shared_ptr<app::SharedUpdateStatus> status) {
      order.push_back("update");
      EXPECT_EQ(status->get().state, app::UpdateState::Checking);
      update_sites.push_back(site);
    };
    s.read_build_number = [this] { return build; };
    s.hook_variable_present = [this] { return variable; };
    return s;
  }

  HostApp start(std::optional<std::string> argument) {
    return new_host_app(std::move(argument), system(), host.services(), host.window);
  }
};

TEST_F(StartupFixture, LinkArgumentStoresSiteOnceAndStartsUpdate) {
  HostApp app = start("http://127.0.0.1:8080/host#t=abc");
  ASSERT_TRUE(app.link);
  EXPECT_EQ(app.link->ws_url, "ws://127.0.0.1:8080/ws");
  ASSERT_EQ(host.saves.size(), 1u);
  EXPECT_EQ(host.saves[0].last_site, "http://127.0.0.1:8080");
  EXPECT_EQ(update_sites, std::vector<std::string>{"http://127.0.0.1:8080"});
  EXPECT_EQ(order, (std::vector<std::string>{"settings", "gpus", "old exe", "sources", "update"}));

  // The second start with the same link finds the site stored and saves nothing.
  stored = host.saves[0];
  host.saves.clear();
  (void)start("http://127.0.0.1:8080/host#t=abc");
  EXPECT_TRUE(host.saves.empty());
}

TEST_F(StartupFixture, LinkToAnotherSiteDropsTheStoredAccessInTheSameSave) {
  stored.last_site = "https://community.example";
  stored.app_token = "secret";
  stored.wake_url = "https://bot.example/wake";
  stored.app_name = "Ana";
  stored.fps = 30;
  HostApp app = start("http://127.0.0.1:9/host#t=abc");
  ASSERT_EQ(host.saves.size(), 1u);
  EXPECT_EQ(host.saves[0], test::moved_to_site(stored, "http://127.0.0.1:9"));
  EXPECT_EQ(host.saves[0].fps, 30u);
  EXPECT_EQ(app.settings, host.saves[0]);
}

TEST_F(StartupFixture, NoArgumentBadArgumentGpuAndSourceChoice) {
  stored.gpu = "GPU gone";
  stored.source = "🗔 Jogo";
  HostApp app = start(std::nullopt);
  EXPECT_FALSE(app.link);
  EXPECT_FALSE(app.link_error);
  EXPECT_EQ(app.settings.gpu, std::nullopt);  // forgotten in the working copy only
  EXPECT_TRUE(host.saves.empty());
  EXPECT_EQ(app.selected_source, 1u);
  EXPECT_EQ(app.update->get().state, app::UpdateState::Done);
  EXPECT_TRUE(update_sites.empty());
  EXPECT_FALSE(app.hook_allowed);
  EXPECT_FALSE(app.lives->get());

  stored.gpu = "GPU B";
  stored.source = "🗔 Janela fechada";
  stored.last_site = "https://s";
  build = 19045;
  HostApp again = start("não é link");
  EXPECT_EQ(again.settings.gpu, "GPU B");
  EXPECT_EQ(again.selected_source, 0u);
  EXPECT_FALSE(again.link);
  EXPECT_TRUE(again.link_error && !again.link_error->empty());
  EXPECT_EQ(again.update->get().state, app::UpdateState::Checking);
  EXPECT_EQ(update_sites, std::vector<std::string>{"https://s"});
  EXPECT_TRUE(again.hook_allowed);
}

TEST(Fonts, FamilyOrderAndWindowsFolder) {
  EXPECT_EQ(proportional_family({"segoe", "emoji", "symbol"}),
            (std::vector<std::string>{"segoe", "default", "emoji", "symbol"}));
  EXPECT_EQ(proportional_family({"emoji", "symbol"}),
            (std::vector<std::string>{"default", "emoji", "symbol"}));
  EXPECT_EQ(proportional_family({}), (std::vector<std::string>{"default"}));

  const auto files = [] {
    cvx::test::ScopedEnv windows_folder("WINDIR", "/tmp/win");
    return host_font_files();
  }();
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(files[0].name, "segoe");
  EXPECT_EQ(files[0].path, std::filesystem::path("/tmp/win/Fonts/segoeui.ttf"));
  EXPECT_EQ(files[1].path, std::filesystem::path("/tmp/win/Fonts/seguiemj.ttf"));
  EXPECT_EQ(files[2].path, std::filesystem::path("/tmp/win/Fonts/seguisym.ttf"));
}

}  // namespace
}  // namespace cvx::gui
