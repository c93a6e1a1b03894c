#include "gui/screens.h"

#include <thread>
#include <utility>

#include "gui/startup.h"

namespace cvx::gui {

Screen choose_screen(const HostApp& app, app::UpdateState update) {
  const bool updating = update == app::UpdateState::Checking || update == app::UpdateState::Updating;
  if (updating && !app.live) return Screen::Update;
  if (app.live) return Screen::LivePanel;
  if (!app.link && !stored_access(app.settings)) return Screen::Welcome;
  return Screen::Home;
}

std::optional<live::ServerAccess> stored_access(const app::Settings& settings) {
  if (!settings.last_site || !settings.app_token || !settings.wake_url) return std::nullopt;
  return live::ServerAccess{
      live::ServerAccess::App{*settings.last_site, *settings.app_token, *settings.wake_url}};
}

media::VideoConfig chosen_video(const HostApp& app) {
  return media::VideoConfig{
      .source = app.sources[app.selected_source].source,
      .gpu = app.settings.gpu,
      // A hand-edited 0 would ask the encoder for no frames at all.
      .fps = media::usable_fps(app.settings.fps),
      .max_height = app.settings.max_height == 0 ? 4320u : app.settings.max_height,
      .kbps = 6000,
      .game_hook = app.hook_allowed && app.settings.game_hook,
  };
}

std::optional<live::LiveParams> transmit_params(const HostApp& app) {
  std::optional<live::ServerAccess> access;
  if (app.link)
    access = live::ServerAccess{live::ServerAccess::Link{app.link->ws_url, app.link->token}};
  else
    access = stored_access(app.settings);
  if (!access) return std::nullopt;
  if (app.selected_source >= app.sources.size()) return std::nullopt;
  auto video = chosen_video(app);
  live::LiveParams params{
      .source = std::move(video.source),
      .gpu = std::move(video.gpu),
      .fps = video.fps,
      .max_height = video.max_height,
      .bitrate_kbps = video.kbps,
      .game_hook = video.game_hook,
      .access = std::move(*access),
      .sfu = app.settings.sfu,
      .audio = app.settings.audio,
      .auto_admit = app.settings.auto_admit,
  };
  return params;
}

bool start_transmission(HostApp& app) {
  auto params = transmit_params(app);
  if (!params) return false;
  app.save();
  auto status = std::make_shared<live::SharedLiveStatus>();
  std::shared_ptr<WindowContext> window = app.window;
  live::RepaintCallback repaint([window] {
    if (window) window->request_repaint();
  });
  auto sender = app.services.start_live(std::move(*params), status, std::move(repaint));
  app.live = live::LiveHandle{std::move(status), std::move(sender)};
  return true;
}

void use_link_text(HostApp& app) {
  auto link = app::resolve_server_link(app.link_text);
  if (link) {
    app.link = std::move(*link);
    app.link_error.reset();
    // As for a start-up link: the access kept belongs to its site, and the live panel will store
    // the access this site grants.
    if (auto site = site_of(app.link->ws_url); site && remember_site(app.settings, *site)) app.save();
  } else {
    app.link_error = link.error().message;
  }
}

void sign_out(HostApp& app) {
  app.settings.app_token.reset();
  app.save();
}

void stop_live_on_exit(HostApp& app, std::chrono::milliseconds wait) {
  if (!app.live) return;
  (void)app.live->commands.send(live::LiveCommand{live::LiveCommand::End{}});
  std::this_thread::sleep_for(wait);
}

}  // namespace cvx::gui
