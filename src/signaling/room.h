#pragma once

// What a host knows of its room from the server's messages, and the reducer that turns each
// message into the actions the host carries out, in order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "signaling/messages.h"

namespace cvx::signaling {

// One row of the viewer lists the host window shows.
struct ViewerEntry {
  std::string id;
  std::string name;

  bool operator==(const ViewerEntry&) const = default;
};

struct RoomState {
  // Viewer id to name; std::string orders keys byte by byte, as unsigned bytes.
  std::map<std::string, std::string> admitted;
  std::map<std::string, std::string> pending;
  bool sfu = false;

  bool operator==(const RoomState&) const = default;
};

struct RoomAction {
  struct RoomReady {
    std::string viewer_url;
    std::string host_name;
    std::vector<IceServer> ice_servers;
    std::optional<AppAccess> app_access;
    bool sfu = false;
    bool operator==(const RoomReady&) const = default;
  };
  // Starts, or restarts, the peer connection of that id.
  struct Connect {
    std::string peer_id;
    bool operator==(const Connect&) const = default;
  };
  struct Disconnect {
    std::string peer_id;
    bool operator==(const Disconnect&) const = default;
  };
  struct CloseAll {
    bool operator==(const CloseAll&) const = default;
  };
  // An Answer or an Ice for that peer.
  struct Deliver {
    std::string peer_id;
    SignalData data;
    bool operator==(const Deliver&) const = default;
  };
  struct SetBitrate {
    std::uint32_t kbps = 0;
    bool operator==(const SetBitrate&) const = default;
  };
  // The server ends the room; the text is its reason or error code.
  struct Fatal {
    std::string text;
    bool operator==(const Fatal&) const = default;
  };
  struct Log {
    std::string text;
    bool operator==(const Log&) const = default;
  };

  std::variant<RoomReady, Connect, Disconnect, CloseAll, Deliver, SetBitrate, Fatal, Log> value;

  bool operator==(const RoomAction&) const = default;
};

// Updates `state` and returns what the session must do, in order. Never fails.
std::vector<RoomAction> apply_server_message(RoomState& state, ServerMessage message);

// In ascending id order.
std::vector<ViewerEntry> list_pending(const RoomState& state);
std::vector<ViewerEntry> list_watchers(const RoomState& state);

}  // namespace cvx::signaling
