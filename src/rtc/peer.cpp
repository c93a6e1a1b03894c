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
  if (handler.closed) return;
  switch (state) {
    case ConnectionState::Connected:
      if (handler.peer_state) handler.peer_state(handler.peer_id, true);
      handler.connected->store(true);
      if (handler.keyframe) handler.keyframe();
      break;
    case ConnectionState::Disconnected:
    case ConnectionState::Failed:
    case ConnectionState::Closed:
      if (handler.connected->exchange(false) && handler.peer_state)
        handler.peer_state(handler.peer_id, false);
      break;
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
  if (peer.handler) peer.handler->closed = true;
  if (peer.connection) peer.connection->close();
  // The pipeline never reports "closed" on its way down: report the loss here.
  if (peer.handler && peer.handler->connected->exchange(false) && peer.handler->peer_state) {
    peer.handler->peer_state(peer.handler->peer_id, false);
  }
}

}  // namespace cvx::rtc
