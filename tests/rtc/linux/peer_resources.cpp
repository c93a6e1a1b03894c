#include "../peer_resources.h"

#include <filesystem>
#include <fstream>

namespace cvx::rtc::testing {

PeerResources count_peer_resources() {
  PeerResources r;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    r.thread_names += " " + name;
    if (name.starts_with("webrtcbin")) ++r.peer_threads;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.native().starts_with("socket:")) ++r.sockets;
  }
  return r;
}

}  // namespace cvx::rtc::testing
