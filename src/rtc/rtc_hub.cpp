/*
 * Builds and manages a live's RtcHub: the ICE server list, the video frame duration, and the maps
 * of registered peers and set-ups in flight, each behind its own mutex. Closing a peer moves it
 * from `peers` into the shared closing list and posts its close to the executor, and the task
 * removes it from that list when done. Cancelling marks PendingSetups so set-ups in flight discard
 * what they build. shutdown_rtc_hub gathers registered peers, set-up peers and peers still
 * closing, and closes them all on the calling thread.
 */
#include "rtc/rtc_hub.h"

#include <boost/asio/post.hpp>

#include "media/media_records.h"
#include "rtc/frame_duration.h"

namespace cvx::rtc {

std::shared_ptr<RtcHub> new_rtc_hub(boost::asio::any_io_executor executor, OutgoingSender outgoing,
                                    KeyframeCallback keyframe, PeerStateCallback peer_state,
                                    std::uint32_t fps, RtcOptions options) {
  auto hub = std::make_shared<RtcHub>();
  hub->executor = std::move(executor);
  hub->outgoing = std::move(outgoing);
  hub->keyframe = std::move(keyframe);
  hub->peer_state = std::move(peer_state);
  hub->options = options;
  // The optional is dereferenced unchecked, so frame_duration must give a value for every rate
  // usable_fps returns.
  hub->video_frame_duration = *frame_duration(media::usable_fps(fps));
  return hub;
}

void set_ice_servers(RtcHub& hub, const std::vector<signaling::IceServer>& servers) {
  // Converted outside the lock, so readers wait only for the swap.
  std::vector<RtcIceServer> converted = collect_ice_servers(servers);
  std::lock_guard lock(hub.ice_servers_mutex);
  hub.ice_servers.swap(converted);
}

std::vector<RtcIceServer> copy_ice_servers(RtcHub& hub) {
  std::lock_guard lock(hub.ice_servers_mutex);
  // Returns a copy, so callers use the list without holding the mutex.
  return hub.ice_servers;
}

void set_video_frame_rate(RtcHub& hub, std::uint32_t fps) {
  const auto duration = *frame_duration(media::usable_fps(fps));
  std::lock_guard lock(hub.duration_mutex);
  hub.video_frame_duration = duration;
}

std::chrono::nanoseconds current_video_frame_duration(RtcHub& hub) {
  std::lock_guard lock(hub.duration_mutex);
  return hub.video_frame_duration;
}

void close_peer(RtcHub& hub, const std::string& peer_id) {
  std::shared_ptr<Peer> removed;
  {
    std::lock_guard lock(hub.peers_mutex);
    // A set-up of this id still in flight would otherwise register a peer nobody wants.
    auto [first, last] = hub.setups.equal_range(peer_id);
    for (auto it = first; it != last; ++it) it->second->cancelled = true;
    auto it = hub.peers.find(peer_id);
    // Returns only after the cancel loop: an id with just a set-up in flight is cancelled with
    // nothing to close.
    if (it == hub.peers.end()) return;
    removed = std::move(it->second);
    hub.peers.erase(it);
  }
  {
    // Listed before the task is posted, so a shutdown that runs before the task still finds and
    // closes this peer.
    std::lock_guard lock(hub.closing->mutex);
    hub.closing->peers.push_back(removed);
  }
  // The task owns the peer and the closing list through shared pointers, so both stay valid even
  // if the hub is gone when it runs.
  boost::asio::post(hub.executor, [closing = hub.closing, peer = std::move(removed)] {
    close_peer_connection(*peer);
    std::lock_guard lock(closing->mutex);
    std::erase(closing->peers, peer);
  });
}

std::vector<std::string> collect_peer_ids(RtcHub& hub) {
  std::lock_guard lock(hub.peers_mutex);
  std::vector<std::string> ids;
  ids.reserve(hub.peers.size());
  for (const auto& [id, peer] : hub.peers) ids.push_back(id);
  return ids;
}

void close_all_peers(RtcHub& hub) {
  {
    // Set-ups still in flight would otherwise register (and send their offers) after the switch.
    std::lock_guard lock(hub.peers_mutex);
    // Cancelled under peers_mutex, the same lock that guards `setups` and `peers`.
    for (auto& [id, setup] : hub.setups) setup->cancelled = true;
  }
  // Each id goes through close_peer, which looks it up again, so a peer removed in the meantime is
  // skipped.
  for (const std::string& id : collect_peer_ids(hub)) close_peer(hub, id);
}

std::vector<std::shared_ptr<Peer>> collect_connected_peers(RtcHub& hub) {
  std::lock_guard lock(hub.peers_mutex);
  std::vector<std::shared_ptr<Peer>> out;
  for (const auto& [id, peer] : hub.peers) {
    // A peer with no connected flag counts as not connected.
    if (peer->connected && peer->connected->load()) out.push_back(peer);
  }
  return out;
}

void shutdown_rtc_hub(RtcHub& hub) {
  std::vector<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(hub.peers_mutex);
    hub.shut_down = true;
    for (auto& [id, setup] : hub.setups) {
      setup->cancelled = true;
      if (setup->peer) peers.push_back(setup->peer);
    }
    // Moved out and then cleared, so the map holds no emptied pointers afterwards.
    for (auto& [id, peer] : hub.peers) peers.push_back(std::move(peer));
    hub.peers.clear();
  }
  {
    std::lock_guard lock(hub.closing->mutex);
    // Copied, not moved: the posted close tasks still erase their own peers from this list.
    peers.insert(peers.end(), hub.closing->peers.begin(), hub.closing->peers.end());
  }
  // Closed here on the calling thread, outside every lock; a peer listed as closing may also be
  // closed by its posted task.
  for (auto& peer : peers) close_peer_connection(*peer);
}

}  // namespace cvx::rtc
