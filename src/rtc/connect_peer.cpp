#include "rtc/connect_peer.h"

#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/channel_asio.h"
#include "rtc/peer_connection.h"
#include "rtc/ssrc.h"

namespace cvx::rtc {
namespace asio = boost::asio;

namespace {

// Registers a set-up in flight for its lifetime, so a close of the same id can cancel it.
class SetupRegistration {
 public:
  SetupRegistration(RtcHub& hub, std::string id) : hub_(hub), id_(std::move(id)) {
    std::lock_guard lock(hub_.peers_mutex);
    if (hub_.shut_down) setup_->cancelled = true;
    it_ = hub_.setups.emplace(id_, setup_);
  }
  ~SetupRegistration() {
    std::lock_guard lock(hub_.peers_mutex);
    hub_.setups.erase(it_);
  }
  SetupRegistration(const SetupRegistration&) = delete;
  SetupRegistration& operator=(const SetupRegistration&) = delete;
  bool cancelled() const { return setup_->cancelled; }
  // From now on the end of the live closes this set-up's connection too.
  void hold(std::shared_ptr<Peer> peer) {
    std::lock_guard lock(hub_.peers_mutex);
    setup_->peer = std::move(peer);
  }

 private:
  RtcHub& hub_;
  std::string id_;
  std::shared_ptr<PendingSetup> setup_ = std::make_shared<PendingSetup>();
  std::unordered_multimap<std::string, std::shared_ptr<PendingSetup>>::iterator it_;
};

// One strand per connection, kept as its own type: wrapped in an any_io_executor it would be shared
// through a reference count that ThreadSanitizer cannot follow.
using EventStrand = asio::strand<asio::any_io_executor>;

PeerConnectionEvents post_events(EventStrand executor, std::shared_ptr<PeerHandler> handler) {
  PeerConnectionEvents events;
  events.local_candidate = [executor, handler](std::string candidate) {
    asio::post(executor,
               [handler, candidate = std::move(candidate)] { on_local_candidate(*handler, candidate); });
  };
  events.gathering_state = [executor, handler](GatheringState state) {
    asio::post(executor, [handler, state] { on_gathering_state(*handler, state); });
  };
  events.connection_state = [executor, handler](ConnectionState state) {
    asio::post(executor, [handler, state] { on_connection_state(*handler, state); });
  };
  events.keyframe_request = [executor, handler] {
    asio::post(executor, [handler] { on_keyframe_request(*handler); });
  };
  return events;
}

}  // namespace

asio::awaitable<core::Result<void>> connect_peer(std::shared_ptr<RtcHub> hub, std::string peer_id) {
  close_peer(*hub, peer_id);
  SetupRegistration registration(*hub, peer_id);
  const bool relay = peer_id == signaling::kSfuPeerId;

  PeerConnectionConfig config;
  config.ice_servers = copy_ice_servers(*hub);
  config.ssrcs = ssrcs_for(peer_id, random_hash_key());
  config.loopback_only = hub->options.loopback_only;
  config.answer_nacks = hub->options.answer_nacks;
  config.drop_repeated_events = hub->options.drop_repeated_events;
  config.video_timing = hub->options.video_timing;
  config.sample_clock = hub->options.sample_clock;
  config.playout_delay = hub->options.playout_delay;

  auto handler = std::make_shared<PeerHandler>();
  handler->peer_id = peer_id;
  handler->peer_state = hub->peer_state;
  handler->outgoing = hub->outgoing;
  handler->keyframe = hub->keyframe;
  handler->connected = std::make_shared<std::atomic<bool>>(false);
  handler->gathering_done = GatheringDone::make();
  handler->trickle = !relay;

  auto peer = std::make_shared<Peer>();
  peer->connected = handler->connected;
  peer->video_ssrc = config.ssrcs.video;
  peer->audio_ssrc = config.ssrcs.audio;
  peer->handler = handler;

  // A connection's events keep their order: "connected" never overtakes the "failed" after it.
  auto created =
      PeerConnection::create(hub->executor, config, post_events(asio::make_strand(hub->executor), handler));
  if (!created) co_return std::unexpected(std::move(created.error()).wrapped("criar a conexão"));
  peer->connection = std::move(*created);
  registration.hold(peer);
  if (registration.cancelled()) {
    close_peer_connection(*peer);
    co_return core::Result<void>{};
  }
  peer->video_track = peer->connection->video_track();
  peer->audio_track = peer->connection->audio_track();

  auto offer = co_await peer->connection->create_offer_and_set_local();
  if (!offer) {
    close_peer_connection(*peer);
    // A close or the live's end while the offer was made closed the connection under it: webrtcbin's
    // refusal is then that cancel, not a failure.
    if (registration.cancelled()) co_return core::Result<void>{};
    co_return std::unexpected(std::move(offer.error()));
  }
  std::string sdp = std::move(*offer);

  if (relay) {
    // Gathering done, or the cap: whichever comes first gives the one permit waited for (a single
    // wait, so nothing needs cancelling on the runtime's two workers).
    asio::steady_timer timer(hub->executor, hub->options.relay_gathering_limit);
    timer.async_wait([done = handler->gathering_done](boost::system::error_code ec) {
      if (!ec) done->signal();
    });
    co_await core::wait_ready(handler->gathering_done->receiver);
    if (auto current = peer->connection->local_description()) sdp = std::move(*current);
  }

  std::shared_ptr<Peer> displaced;
  bool registered = false;
  {
    std::lock_guard lock(hub->peers_mutex);
    if (!registration.cancelled() && !hub->shut_down) {
      auto& slot = hub->peers[peer_id];
      displaced = std::exchange(slot, peer);
      registered = true;
    }
  }
  if (!registered) {
    // Closed (or the live ended) while it was being built: nobody wants it any more.
    close_peer_connection(*peer);
    co_return core::Result<void>{};
  }
  // Only an overlapping set-up of the same id can have put a peer here; it must not linger.
  if (displaced) close_peer_connection(*displaced);

  hub->outgoing.send(signaling::ClientMessage{signaling::ClientMessage::Signal{
      peer_id, signaling::SignalData{signaling::SignalData::Offer{sdp_to_send(sdp), std::nullopt}}}});
  co_return core::Result<void>{};
}

}  // namespace cvx::rtc
