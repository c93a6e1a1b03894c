#pragma once

// The parts of a signaling WebSocket URL that the connection needs.

#include <string>
#include <string_view>

#include "core/failure.h"

namespace cvx::live {

struct SignalingAddress {
  bool tls = false;         // wss
  std::string host;         // for name resolution and certificate checks (no IPv6 brackets)
  std::string port;         // "80" / "443" when the URL names none
  std::string host_header;  // the authority as written: host, and ":port" when given
  std::string target;       // path and query; "/" when empty
};

// Accepts ws:// and wss:// URLs with a host. A host (or path) with whitespace or control
// characters is refused: it would otherwise be written into the handshake request.
core::Result<SignalingAddress> parse_signaling_url(std::string_view url);

}  // namespace cvx::live
