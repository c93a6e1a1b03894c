#pragma once

// The records the host window and a running live share: what the window hands over
// (LiveParams), what it asks (LiveCommand), what the live shows (LiveStatus), and the
// window's hold on the live (LiveHandle).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "media/media_records.h"
#include "signaling/messages.h"
#include "signaling/room.h"

namespace cvx::live {

// Asks the host window for a new frame. Cheap to copy, callable from any thread any number
// of times; an empty one does nothing.
class RepaintCallback {
 public:
  RepaintCallback() = default;
  explicit RepaintCallback(std::function<void()> repaint)
      : repaint_(repaint ? std::make_shared<const std::function<void()>>(std::move(repaint)) : nullptr) {}

  void operator()() const {
    if (repaint_) (*repaint_)();
  }
  explicit operator bool() const { return static_cast<bool>(repaint_); }

 private:
  std::shared_ptr<const std::function<void()>> repaint_;
};

// How the live reaches its signaling server.
struct ServerAccess {
  // The server may be asleep: wake it through the bot, then connect to the site's WebSocket.
  struct App {
    std::string site;
    std::string token;
    std::string wake_url;
    bool operator==(const App&) const = default;
  };
  // A resolved server link: connect at once.
  struct Link {
    std::string ws_url;
    std::optional<std::string> token;
    bool operator==(const Link&) const = default;
  };

  std::variant<App, Link> value;

  bool operator==(const ServerAccess&) const = default;
};

struct LiveParams {
  media::CaptureSource source;
  std::optional<std::string> gpu;
  std::uint32_t fps = 30;
  std::uint32_t max_height = 4320;
  std::uint32_t bitrate_kbps = 6000;
  bool game_hook = false;
  ServerAccess access;
  bool sfu = false;
  bool audio = true;
  bool auto_admit = false;
};

// What the window asks of a running live; the session dispatches on the variant's position.
struct LiveCommand {
  struct Admit {
    std::string viewer_id;
    bool operator==(const Admit&) const = default;
  };
  struct Deny {
    std::string viewer_id;
    bool operator==(const Deny&) const = default;
  };
  struct Kick {
    std::string viewer_id;
    bool operator==(const Kick&) const = default;
  };
  struct Lock {
    bool locked = false;
    bool operator==(const Lock&) const = default;
  };
  // The bit rate stays the live's current one whatever config.kbps says.
  struct SetVideo {
    media::VideoConfig config;
    bool operator==(const SetVideo&) const = default;
  };
  struct SetAudio {
    bool on = false;
    bool operator==(const SetAudio&) const = default;
  };
  struct SetSfu {
    bool on = false;
    bool operator==(const SetSfu&) const = default;
  };
  struct SetAutoAdmit {
    bool on = false;
    bool operator==(const SetAutoAdmit&) const = default;
  };
  struct End {
    bool operator==(const End&) const = default;
  };

  std::variant<Admit, Deny, Kick, Lock, SetVideo, SetAudio, SetSfu, SetAutoAdmit, End> value;

  bool operator==(const LiveCommand&) const = default;
};

struct LivePhase {
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Waking {
    bool operator==(const Waking&) const = default;
  };
  struct OnAir {
    bool operator==(const OnAir&) const = default;
  };
  // Final; carries the end text.
  struct Ended {
    std::string text;
    bool operator==(const Ended&) const = default;
  };

  std::variant<Connecting, Waking, OnAir, Ended> value;

  bool is_ended() const { return std::holds_alternative<Ended>(value); }
  bool operator==(const LivePhase&) const = default;
};

inline constexpr std::size_t kMaxEventLogLines = 100;

struct LiveStatus {
  std::string host_name;
  std::string viewer_url;
  std::vector<signaling::ViewerEntry> watchers;
  std::vector<signaling::ViewerEntry> pending;
  media::VideoStatus video;
  std::deque<std::string> events;  // oldest first, at most kMaxEventLogLines
  std::string audio_label;
  std::optional<signaling::AppAccess> app_access;
  LivePhase phase;
  std::set<std::string> connected;  // peer ids whose connection is up, byte order
  bool sfu = false;
  bool locked = false;
  bool unauthorized = false;

  bool operator==(const LiveStatus&) const = default;
};

// A LiveStatus shared between the window, the live thread and the live's callbacks; always
// read and written under `mutex`, which is held only for short copies.
struct SharedLiveStatus {
  mutable std::mutex mutex;
  LiveStatus status;

  // A copy taken under the lock.
  LiveStatus snapshot() const {
    std::lock_guard lock(mutex);
    return status;
  }
};

// The window's hold on a running live. Dropping it (or resetting `commands`) closes the
// command channel, which ends the live like End.
struct LiveHandle {
  std::shared_ptr<SharedLiveStatus> status;
  core::UnboundedSender<LiveCommand> commands;
};

// Writes the line to the diagnostic log, then to the event log, keeping the newest 100.
// Call with the status locked; it does not repaint.
void push_event_log(LiveStatus& status, std::string line);

// Locks, applies `update`, unlocks, then repaints once.
void update_live_status(SharedLiveStatus& shared, const RepaintCallback& repaint,
                        const std::function<void(LiveStatus&)>& update);

// The room is ready: on air, with its address, host name and relay flag; an access, when
// given, replaces the stored one.
void apply_room_ready(LiveStatus& status, std::string_view viewer_url, std::string_view host_name, bool sfu,
                      const std::optional<signaling::AppAccess>& app_access);
void apply_room_lists(LiveStatus& status, const std::vector<signaling::ViewerEntry>& watchers,
                      const std::vector<signaling::ViewerEntry>& pending, bool sfu);

// The peer-state callback: keeps `connected` and logs "conectado: …" / "desconectado: …".
void log_peer_state(SharedLiveStatus& shared, const RepaintCallback& repaint, std::string_view peer_id,
                    bool connected);

// The video status callback.
void store_video_status(SharedLiveStatus& shared, const RepaintCallback& repaint, media::VideoStatus video);

// The end text shown for a room-closed reason; unknown reasons pass through unchanged.
std::string end_reason_text(std::string_view reason);

}  // namespace cvx::live
