#include "gui/live_panel_logic.h"

#include <cmath>

#include <fmt/format.h>

namespace cvx::gui {

void keep_granted_access(HostApp& app, const live::LiveStatus& copy) {
  if (copy.app_access && app.settings.app_token != copy.app_access->token) {
    app.settings.app_token = copy.app_access->token;
    app.settings.wake_url = copy.app_access->wake_url;
    app.settings.app_name = copy.host_name;
    app.save();
  }
  if (copy.unauthorized && app.settings.app_token) {
    app.settings.app_token.reset();
    app.save();
  }
}

std::string statistics_line(const media::VideoStatus& video) {
  if (video.width == 0) return {};
  // nearbyint follows the default rounding mode: to nearest, ties to even.
  const double fps = std::nearbyint(video.fps);
  const double mbps = std::nearbyint(video.kbps / 100.0) / 10.0;
  std::string dropped =
      video.dropped > 0 ? fmt::format(" · {} quadros perdidos", video.dropped) : std::string();
  return fmt::format("{}x{} · {:.0f} fps · {:.1f} Mbps · {} · {}{}", video.width, video.height, fps, mbps,
                     video.encoder, video.method, dropped);
}

std::vector<std::string> newest_events(const std::deque<std::string>& events, std::size_t count) {
  std::vector<std::string> out;
  for (auto it = events.rbegin(); it != events.rend() && out.size() < count; ++it) out.push_back(*it);
  return out;
}

bool watcher_connected(const live::LiveStatus& copy, const signaling::ViewerEntry& watcher) {
  return copy.connected.contains(copy.sfu ? std::string("sfu") : watcher.id);
}

void send_frame_commands(const HostApp& app, std::vector<live::LiveCommand> commands) {
  if (!app.live) return;
  for (auto& command : commands) (void)app.live->commands.send(std::move(command));
}

void leave_ended_live(HostApp& app) {
  app.live.reset();
  app.link.reset();
}

}  // namespace cvx::gui
