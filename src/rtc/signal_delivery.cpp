/*
 * Delivers answers and remote ICE candidates to registered peers on the hub's executor. Candidates
 * that arrive while the peer's pending list exists are queued. Applying the answer swaps that list
 * out under the peer's pending_mutex, leaving it empty, so later candidates go straight to the
 * connection. spawn_signal_delivery runs the coroutine detached and turns a failed result into one
 * report line.
 */
#include "rtc/signal_delivery.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "rtc/peer_connection.h"

namespace cvx::rtc {
namespace asio = boost::asio;

namespace {

std::shared_ptr<Peer> find_peer(RtcHub& hub, const std::string& peer_id) {
  std::lock_guard lock(hub.peers_mutex);
  auto it = hub.peers.find(peer_id);
  // Returns a shared pointer, so the peer stays alive through a concurrent close while the
  // delivery awaits.
  return it == hub.peers.end() ? nullptr : it->second;
}

void add_candidate(Peer& peer, const signaling::IceCandidate& candidate) {
  peer.connection->add_ice_candidate(candidate_mline_index(candidate), candidate.candidate);
}

}  // namespace

asio::awaitable<core::Result<void>> deliver_signal(std::shared_ptr<RtcHub> hub, std::string peer_id,
                                                   signaling::SignalData data) {
  std::shared_ptr<Peer> peer = find_peer(*hub, peer_id);
  if (!peer) co_return core::Result<void>{};

  if (auto* answer = std::get_if<signaling::SignalData::Answer>(&data.value)) {
    auto applied = co_await peer->connection->set_remote_answer(answer->sdp);
    // When the answer fails, the queued candidates stay queued.
    if (!applied) co_return applied;
    std::optional<std::vector<signaling::IceCandidate>> queued;
    {
      std::lock_guard lock(peer->pending_mutex);
      // Swapping with an empty optional leaves pending_candidates empty, which sends later
      // candidates directly to the connection.
      queued.swap(peer->pending_candidates);
    }
    if (queued) {
      // Applied after the lock is released, in arrival order.
      for (const signaling::IceCandidate& candidate : *queued) add_candidate(*peer, candidate);
    }
  } else if (auto* ice = std::get_if<signaling::SignalData::Ice>(&data.value)) {
    {
      std::lock_guard lock(peer->pending_mutex);
      if (peer->pending_candidates) {
        peer->pending_candidates->push_back(ice->candidate);
        // Queued under the lock, so the answer's swap either takes this candidate or has already
        // emptied the list.
        co_return core::Result<void>{};
      }
    }
    // Added outside the lock once the answer is in place.
    add_candidate(*peer, ice->candidate);
  }
  // Offer, bye and request-offer are never delivered here.
  co_return core::Result<void>{};
}

void spawn_signal_delivery(std::shared_ptr<RtcHub> hub, std::string peer_id, signaling::SignalData data,
                           SignalErrorSink report) {
  // Copied first, because `hub` is moved into the lambda's captures.
  auto executor = hub->executor;
  asio::co_spawn(
      executor,
      [hub = std::move(hub), peer_id = std::move(peer_id), data = std::move(data),
       report = std::move(report)]() mutable -> asio::awaitable<void> {
        auto delivered = co_await deliver_signal(hub, peer_id, std::move(data));
        // With no report sink, a failure goes unreported.
        if (!delivered && report)
          report(fmt::format("signaling de {}: {}", peer_id, delivered.error().with_causes()));
      },
      asio::detached);
}

}  // namespace cvx::rtc
