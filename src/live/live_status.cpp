/*
 * Keeps the status that the live and the host window share up to date. The callbacks lock the
 * shared mutex, change the record, unlock, and only then repaint, so a repaint that takes a
 * snapshot never meets the mutex still held by this thread. push_event_log and the apply functions
 * expect a status that is already locked. end_reason_text maps a room-closed reason to the end
 * text shown to the host.
 */
#include "live/live_status.h"

#include <fmt/format.h>

#include "platform/log.h"

namespace cvx::live {

void push_event_log(LiveStatus& status, std::string line) {
  platform::append_log_line(line);
  status.events.push_back(std::move(line));
  while (status.events.size() > kMaxEventLogLines) status.events.pop_front();
}

void update_live_status(SharedLiveStatus& shared, const RepaintCallback& repaint,
                        const std::function<void(LiveStatus&)>& update) {
  {
    std::lock_guard lock(shared.mutex);
    update(shared.status);
  }
  repaint();
}

void apply_room_ready(LiveStatus& status, std::string_view viewer_url, std::string_view host_name, bool sfu,
                      const std::optional<signaling::AppAccess>& app_access) {
  status.phase = LivePhase{LivePhase::OnAir{}};
  status.viewer_url = viewer_url;
  status.host_name = host_name;
  status.sfu = sfu;
  // Without an access, the stored one is kept, not cleared.
  if (app_access) status.app_access = *app_access;
}

void apply_room_lists(LiveStatus& status, const std::vector<signaling::ViewerEntry>& watchers,
                      const std::vector<signaling::ViewerEntry>& pending, bool sfu) {
  status.watchers = watchers;
  status.pending = pending;
  status.sfu = sfu;
}

void log_peer_state(SharedLiveStatus& shared, const RepaintCallback& repaint, std::string_view peer_id,
                    bool connected) {
  {
    std::lock_guard lock(shared.mutex);
    LiveStatus& status = shared.status;
    if (connected) {
      // A repeated connect, or a disconnect for an id not in the set, leaves the set unchanged but
      // still logs a line.
      status.connected.emplace(peer_id);
    } else {
      status.connected.erase(std::string(peer_id));
    }
    // For example, peer "7" logs "conectado: viewer 7".
    const std::string label =
        peer_id == signaling::kSfuPeerId ? std::string("Cloudflare") : fmt::format("viewer {}", peer_id);
    push_event_log(status, fmt::format("{}: {}", connected ? "conectado" : "desconectado", label));
  }
  repaint();
}

void store_video_status(SharedLiveStatus& shared, const RepaintCallback& repaint, media::VideoStatus video) {
  {
    std::lock_guard lock(shared.mutex);
    // A new note is a change of capture the host should find in the log too, not only while
    // the panel shows it (a fallback that came and went between two looks).
    if (video.note && video.note != shared.status.video.note) {
      push_event_log(shared.status, fmt::format("vídeo: {}", *video.note));
    }
    shared.status.video = std::move(video);
  }
  repaint();
}

std::string end_reason_text(std::string_view reason) {
  if (reason == "idle") return "ninguém assistiu por 10 minutos";
  if (reason == "host-left") return "a conexão com o servidor caiu";
  if (reason == "left-voice") return "você saiu da call do Discord";
  if (reason == "host-closed") return "live encerrada";
  return std::string(reason);
}

}  // namespace cvx::live
