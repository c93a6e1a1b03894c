#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvx::signaling {
struct IceServer;
}

namespace cvx::rtc {

// One ICE server as every new peer connection is configured with it.
struct RtcIceServer {
  std::vector<std::string> urls;  // never empty
  std::string username;
  std::string credential;

  bool operator==(const RtcIceServer&) const = default;
};

// Only STUN and TURN over UDP are used: stun: and turn: URLs, no turn: with transport=tcp.
bool is_usable_ice_url(std::string_view url);

// The room's server with only its usable URLs; nullopt when none is left.
std::optional<RtcIceServer> to_rtc_ice_server(const signaling::IceServer& server);

// Every server of the room that keeps at least one usable URL, in the room's order.
std::vector<RtcIceServer> collect_ice_servers(const std::vector<signaling::IceServer>& servers);

// The forms webrtcbin takes: one "stun://host:port" and "turn://user:credential@host:port?…" URIs
// with user and credential percent-encoded. These URIs carry secrets: never log them.
struct WebrtcbinIce {
  std::optional<std::string> stun_server;
  std::vector<std::string> turn_servers;

  bool operator==(const WebrtcbinIce&) const = default;
};

WebrtcbinIce to_webrtcbin_ice(const std::vector<RtcIceServer>& servers);

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~
std::string percent_encode(std::string_view text);

}  // namespace cvx::rtc
