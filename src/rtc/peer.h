#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "rtc/callbacks.h"
#include "signaling/messages.h"

namespace cvx::rtc {

class PeerConnection;
class SampleTrack;

enum class GatheringState { New, Gathering, Complete };
enum class ConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };

// One stored permit, one waiter: signalled when ICE gathering completes.
struct GatheringDone {
  core::BoundedSender<std::monostate> sender;
  core::Receiver<std::monostate> receiver;

  static std::shared_ptr<GatheringDone> make();
  void signal() const { (void)sender.try_send(std::monostate{}); }
};

// The event handler of one connection.
struct PeerHandler {
  std::string peer_id;
  PeerStateCallback peer_state;
  OutgoingSender outgoing;
  KeyframeCallback keyframe;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<GatheringDone> gathering_done;
  bool trickle = true;  // false for the relay, which gets its candidates inside the offer
  // Set when the peer closes: events still in flight are dropped.
  std::atomic<bool> closed{false};
  // Makes "check closed, report connected, store" and "set closed, take connected" one step each,
  // so a close on another worker never leaves a closed peer shown as connected.
  std::mutex state_mutex;
};

// `candidate` is the SDP attribute text "candidate:…"; empty when the stack has no text form.
void on_local_candidate(PeerHandler& handler, const std::string& candidate);
void on_gathering_state(PeerHandler& handler, GatheringState state);
void on_connection_state(PeerHandler& handler, ConnectionState state);
// One compound RTCP packet holding at least one picture loss indication or full intra request.
void on_keyframe_request(PeerHandler& handler);

struct Peer {
  std::shared_ptr<PeerConnection> connection;
  std::shared_ptr<SampleTrack> video_track;
  std::shared_ptr<SampleTrack> audio_track;
  std::shared_ptr<std::atomic<bool>> connected;
  // Present until an answer has been applied; remote candidates wait here until then.
  std::mutex pending_mutex;
  std::optional<std::vector<signaling::IceCandidate>> pending_candidates{std::in_place};
  std::uint32_t video_ssrc = 0;
  std::uint32_t audio_ssrc = 0;
  std::shared_ptr<PeerHandler> handler;
};

// Stops the connection's pipeline and disconnects its handlers; a peer that was connected
// reports (id, false) once. Synchronous and idempotent: a second caller returns once the
// pipeline is down.
void close_peer_connection(Peer& peer);

}  // namespace cvx::rtc
