#pragma once

#include <string>

namespace cvx::rtc::testing {

// What outlives a leaked peer: webrtcbin's own threads ("webrtcbinN:ice", "webrtcbinN:pc") and its
// sockets. Streaming threads are left out: GLib keeps finished ones idle for reuse, still under
// their last element's name.
struct PeerResources {
  int peer_threads = 0;
  int sockets = 0;
  std::string thread_names;
  bool operator==(const PeerResources& o) const {
    return peer_threads == o.peer_threads && sockets == o.sockets;
  }
};

// This process's, as the system lists them.
PeerResources count_peer_resources();

}  // namespace cvx::rtc::testing
