#pragma once

// The JSON messages exchanged with the signaling server, one message per WebSocket text frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/failure.h"

namespace cvx::signaling {

// "sfu" is the peer id of the relay; every other peer id is a viewer id.
inline constexpr std::string_view kSfuPeerId = "sfu";

struct IceCandidate {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;

  bool operator==(const IceCandidate&) const = default;
};

// The WebRTC payload of a signal message, chosen by "kind".
struct SignalData {
  struct Offer {
    std::string sdp;
    std::optional<std::string> sfu;  // kept as read, never written by the host
    bool operator==(const Offer&) const = default;
  };
  struct Answer {
    std::string sdp;
    std::optional<std::string> sfu;
    bool operator==(const Answer&) const = default;
  };
  struct Ice {
    IceCandidate candidate;
    bool operator==(const Ice&) const = default;
  };
  struct Bye {
    bool operator==(const Bye&) const = default;
  };
  struct RequestOffer {
    bool operator==(const RequestOffer&) const = default;
  };

  std::variant<Offer, Answer, Ice, Bye, RequestOffer> value;

  bool operator==(const SignalData&) const = default;
};

// "urls" of an ICE server: one string or a list of strings.
struct Urls {
  struct One {
    std::string url;
    bool operator==(const One&) const = default;
  };
  struct Many {
    std::vector<std::string> urls;
    bool operator==(const Many&) const = default;
  };

  std::variant<One, Many> value;

  // Every URL, in order, whatever the shape.
  std::vector<std::string> list() const;
  bool operator==(const Urls&) const = default;
};

struct IceServer {
  Urls urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;

  bool operator==(const IceServer&) const = default;
};

// An access the server grants for later lives.
struct AppAccess {
  std::string token;
  std::string wake_url;

  bool operator==(const AppAccess&) const = default;
};

// Host to server.
struct ClientMessage {
  struct CreateRoom {
    std::optional<std::string> host_key;
    std::optional<std::string> link_token;
    bool sfu = false;
    bool app = false;
    bool operator==(const CreateRoom&) const = default;
  };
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
  struct LockRoom {
    bool locked = false;
    bool operator==(const LockRoom&) const = default;
  };
  struct CloseRoom {
    bool operator==(const CloseRoom&) const = default;
  };
  struct SetSfu {
    bool on = false;
    bool operator==(const SetSfu&) const = default;
  };
  struct Signal {
    std::string to;
    SignalData data;
    bool operator==(const Signal&) const = default;
  };

  std::variant<CreateRoom, Admit, Deny, Kick, LockRoom, CloseRoom, SetSfu, Signal> value;

  bool operator==(const ClientMessage&) const = default;
};

// Server to host.
struct ServerMessage {
  struct RoomCreated {
    std::string room_id;
    std::string host_name;
    std::string viewer_url;
    std::vector<IceServer> ice_servers;
    std::optional<bool> sfu;
    std::optional<AppAccess> app_access;
    bool operator==(const RoomCreated&) const = default;
  };
  struct JoinRequest {
    std::string viewer_id;
    std::string name;
    bool operator==(const JoinRequest&) const = default;
  };
  struct JoinCancelled {
    std::string viewer_id;
    bool operator==(const JoinCancelled&) const = default;
  };
  struct ViewerJoined {
    std::string viewer_id;
    std::string name;
    bool operator==(const ViewerJoined&) const = default;
  };
  struct ViewerLeft {
    std::string viewer_id;
    bool operator==(const ViewerLeft&) const = default;
  };
  struct SfuOn {
    bool operator==(const SfuOn&) const = default;
  };
  struct SfuOff {
    bool operator==(const SfuOff&) const = default;
  };
  struct Encoding {
    std::uint32_t per_viewer_kbps = 0;
    std::uint32_t viewers = 0;
    bool operator==(const Encoding&) const = default;
  };
  struct Signal {
    std::string from;
    SignalData data;
    bool operator==(const Signal&) const = default;
  };
  struct RoomClosed {
    std::string reason;
    bool operator==(const RoomClosed&) const = default;
  };
  struct Error {
    std::string code;
    std::string message;
    bool operator==(const Error&) const = default;
  };
  // Any "type" this program does not know; changes nothing.
  struct Other {
    bool operator==(const Other&) const = default;
  };

  std::variant<RoomCreated, JoinRequest, JoinCancelled, ViewerJoined, ViewerLeft, SfuOn, SfuOff, Encoding,
               Signal, RoomClosed, Error, Other>
      value;

  bool operator==(const ServerMessage&) const = default;
};

// Reads the whole payload of one text frame. Unknown "type" reads as Other; everything
// malformed (including an unknown signal "kind") fails.
core::Result<ServerMessage> parse_server_message(std::string_view text);

// Compact JSON, members in protocol order, absent optional members left out.
std::string serialize_client_message(const ClientMessage& message);
void serialize_signal_data(std::string& out, const SignalData& data);
void serialize_ice_candidate(std::string& out, const IceCandidate& candidate);

}  // namespace cvx::signaling
