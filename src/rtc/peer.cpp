#include "rtc/peer.h"

#include "rtc/peer_connection.h"

namespace cvx::rtc {

std::shared_ptr<GatheringDone> GatheringDone::make() {
  auto [sender, receiver] = core::make_bounded_channel<std::monostate>(1);
  auto done = std::make_shared<GatheringDone>();
  done->sender = std::move(sender);
  done->receiver = std::move(receiver);
  return done;
}

void on_local_candidate(PeerHandler& handler, const std::string& candidate) {
  if (handler.closed || !handler.trickle || candidate.empty()) return;
  signaling::IceCandidate ice{candidate, std::string("0"), std::uint16_t{0}, std::nullopt};
  handler.outgoing.send(signaling::ClientMessage{signaling::ClientMessage::Signal{
      handler.peer_id, signaling::SignalData{signaling::SignalData::Ice{std::move(ice)}}}});
}

void on_gathering_state(PeerHandler& handler, GatheringState state) {
  if (state == GatheringState::Complete && handler.gathering_done) handler.gathering_done->signal();
}

void on_connection_state(PeerHandler& handler, ConnectionState state) {
  switch (state) {
    case ConnectionState::Connected: {
      {
        // The report is made under the lock (the status lock is taken inside it, never the other
        // way round): a close waits for it, then takes `connected` and reports the loss after it.
        std::lock_guard lock(handler.state_mutex);
        if (handler.closed) return;
        if (handler.peer_state) handler.peer_state(handler.peer_id, true);
        handler.connected->store(true);
      }
      if (handler.keyframe) handler.keyframe();
      break;
    }
    case ConnectionState::Disconnected:
    case ConnectionState::Failed:
    case ConnectionState::Closed: {
      std::lock_guard lock(handler.state_mutex);
      if (handler.closed) return;
      if (handler.connected->exchange(false) && handler.peer_state)
        handler.peer_state(handler.peer_id, false);
      break;
    }
    case ConnectionState::Unspecified:
    case ConnectionState::New:
    case ConnectionState::Connecting:
      break;
  }
}

void on_keyframe_request(PeerHandler& handler) {
  if (!handler.closed && handler.keyframe) handler.keyframe();
}

void close_peer_connection(Peer& peer) {
  bool was_connected = false;
  if (peer.handler) {
    std::lock_guard lock(peer.handler->state_mutex);
    peer.handler->closed = true;
    was_connected = peer.handler->connected->exchange(false);
  }
  if (peer.connection) peer.connection->close();
  // The pipeline never reports "closed" on its way down: report the loss here. No "connected" can
  // follow it: the handler is closed.
  if (was_connected && peer.handler->peer_state) peer.handler->peer_state(peer.handler->peer_id, false);
}

}  // namespace cvx::rtc
