#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "rtc/callbacks.h"
#include "rtc/ice_servers.h"
#include "rtc/peer.h"
#include "rtc/sample_times.h"
#include "rtc/stream_timing.h"
#include "signaling/messages.h"

namespace cvx::rtc {

struct RtcOptions {
  bool loopback_only = false;  // tests: ICE gathers on 127.0.0.1 only
  // The relay's offer carries its candidates: it waits for ICE gathering, at most this long.
  std::chrono::milliseconds relay_gathering_limit{5000};
  // Benchmarks switch it off to measure the stream without retransmissions beside it.
  bool answer_nacks = true;
  // Benchmarks switch it off to measure beside it the send chain that passes every segment and
  // TOS update the bundle's funnel repeats.
  bool drop_repeated_events = true;
  // Benchmarks switch these to measure the stream as it was sent before beside it: the video
  // stamped at its nominal frame rate, the samples stamped when the writers received them, the
  // viewer told to show frames at once or left to hold them for a delay target of its own.
  SampleTiming video_timing = SampleTiming::Instants;
  SampleClock sample_clock = SampleClock::Capture;
  std::optional<PlayoutDelays> playout_delay = kPlayoutDelays;
};

// A set-up in flight for one peer id; closing that id before it registers makes it close itself.
struct PendingSetup {
  std::atomic<bool> cancelled{false};
  std::shared_ptr<Peer> peer;  // once its connection exists; under the hub's peers_mutex
};

// Peers whose close task has not finished yet; the end of the live closes them at once.
struct ClosingPeers {
  std::mutex mutex;
  std::vector<std::shared_ptr<Peer>> peers;
};

// The WebRTC state of one live. Shared; every async part runs on `executor` (the live's runtime).
struct RtcHub {
  boost::asio::any_io_executor executor;
  OutgoingSender outgoing;
  KeyframeCallback keyframe;
  PeerStateCallback peer_state;
  RtcOptions options;

  std::mutex peers_mutex;
  std::unordered_map<std::string, std::shared_ptr<Peer>> peers;
  std::unordered_multimap<std::string, std::shared_ptr<PendingSetup>> setups;  // under peers_mutex
  bool shut_down = false;                                                      // under peers_mutex
  std::shared_ptr<ClosingPeers> closing = std::make_shared<ClosingPeers>();

  std::mutex ice_servers_mutex;
  std::vector<RtcIceServer> ice_servers;

  std::mutex duration_mutex;
  std::chrono::nanoseconds video_frame_duration{};
};

// A frame rate of 0 is read as the program's default (media::usable_fps).
std::shared_ptr<RtcHub> new_rtc_hub(boost::asio::any_io_executor executor, OutgoingSender outgoing,
                                    KeyframeCallback keyframe, PeerStateCallback peer_state,
                                    std::uint32_t fps, RtcOptions options = {});

// Later set-ups use the new list; existing peers keep theirs.
void set_ice_servers(RtcHub& hub, const std::vector<signaling::IceServer>& servers);
std::vector<RtcIceServer> copy_ice_servers(RtcHub& hub);

// 0, likewise, is the default frame rate.
void set_video_frame_rate(RtcHub& hub, std::uint32_t fps);
std::chrono::nanoseconds current_video_frame_duration(RtcHub& hub);

// Removes the peer and closes it in a task of its own; an unknown id does nothing (beyond
// cancelling a set-up of that id still in flight).
void close_peer(RtcHub& hub, const std::string& peer_id);
// Every peer, and every set-up still in flight.
void close_all_peers(RtcHub& hub);
std::vector<std::string> collect_peer_ids(RtcHub& hub);
std::vector<std::shared_ptr<Peer>> collect_connected_peers(RtcHub& hub);

// End of the live: closes every peer now (pipelines down, handlers disconnected) and makes set-ups
// still in flight close what they build. Call before the runtime is destroyed.
void shutdown_rtc_hub(RtcHub& hub);

}  // namespace cvx::rtc
