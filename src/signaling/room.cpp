/*
 * Applies each parsed server message to a RoomState and returns the actions the caller must carry
 * out, in order. The state holds whether the room sends through the relay (sfu), the viewers
 * asking to join (pending) and the viewers let in (admitted); both maps are keyed by viewer id,
 * with the name as value. In relay mode the host talks only to the peer id "sfu", otherwise to
 * each admitted viewer. This decides which signals count and which viewers get Connect or
 * Disconnect. list_pending and list_watchers read the maps in id order.
 */
#include "signaling/room.h"

#include <fmt/format.h>

namespace cvx::signaling {

namespace {

using Actions = std::vector<RoomAction>;

// A signal counts only from the peer the current mode talks to.
bool accepts_signal_from(const RoomState& state, const std::string& from) {
  // In relay mode only the relay's peer id counts; otherwise only admitted viewers do, so signals
  // from pending or unknown peers are dropped.
  if (state.sfu) return from == kSfuPeerId;
  return state.admitted.contains(from);
}

Actions apply_signal(const RoomState& state, ServerMessage::Signal signal) {
  // A signal from a peer this mode does not talk to yields no action at all.
  if (!accepts_signal_from(state, signal.from)) return {};
  return std::visit(
      [&](auto& data) -> Actions {
        using D = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<D, SignalData::Answer> || std::is_same_v<D, SignalData::Ice>) {
          // Answers and ICE candidates are handed on to that peer's connection.
          return {RoomAction{RoomAction::Deliver{std::move(signal.from), SignalData{std::move(data)}}}};
        } else if constexpr (std::is_same_v<D, SignalData::Bye>) {
          return {RoomAction{RoomAction::Disconnect{std::move(signal.from)}}};
        } else if constexpr (std::is_same_v<D, SignalData::RequestOffer>) {
          // A peer asking for an offer gets a Connect, since the host is the side that makes
          // offers.
          return {RoomAction{RoomAction::Connect{std::move(signal.from)}}};
        } else {
          static_assert(std::is_same_v<D, SignalData::Offer>);
          return {};  // the host makes the offers
        }
      },
      signal.data.value);
}

// Entries come out in the map's order, sorted by viewer id.
std::vector<ViewerEntry> list_entries(const std::map<std::string, std::string>& viewers) {
  std::vector<ViewerEntry> out;
  out.reserve(viewers.size());
  for (const auto& [id, name] : viewers) out.push_back(ViewerEntry{id, name});
  return out;
}

}  // namespace

std::vector<RoomAction> apply_server_message(RoomState& state, ServerMessage message) {
  return std::visit(
      [&state](auto& m) -> Actions {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ServerMessage::RoomCreated>) {
          // An absent sfu means direct mode. The flag is set before RoomReady is built so the
          // action carries the new mode.
          state.sfu = m.sfu.value_or(false);
          Actions actions;
          actions.push_back(RoomAction{RoomAction::RoomReady{std::move(m.viewer_url), std::move(m.host_name),
                                                             std::move(m.ice_servers),
                                                             std::move(m.app_access), state.sfu}});
          // The Connect to the relay follows RoomReady, so the caller sees the room ready first.
          if (state.sfu) actions.push_back(RoomAction{RoomAction::Connect{std::string(kSfuPeerId)}});
          return actions;
        } else if constexpr (std::is_same_v<M, ServerMessage::JoinRequest>) {
          // The log text is formatted before the name is moved into pending; a repeated request
          // replaces the stored name.
          std::string text = fmt::format("{} pediu para entrar", m.name);
          state.pending.insert_or_assign(std::move(m.viewer_id), std::move(m.name));
          return {RoomAction{RoomAction::Log{std::move(text)}}};
        } else if constexpr (std::is_same_v<M, ServerMessage::JoinCancelled>) {
          state.pending.erase(m.viewer_id);
          return {};
        } else if constexpr (std::is_same_v<M, ServerMessage::ViewerJoined>) {
          Actions actions;
          actions.push_back(RoomAction{RoomAction::Log{fmt::format("{} está assistindo", m.name)}});
          state.pending.erase(m.viewer_id);
          // viewer_id is copied here, not moved, because the Connect below still needs it; in
          // relay mode no per-viewer Connect is made.
          state.admitted.insert_or_assign(m.viewer_id, std::move(m.name));
          if (!state.sfu) actions.push_back(RoomAction{RoomAction::Connect{std::move(m.viewer_id)}});
          return actions;
        } else if constexpr (std::is_same_v<M, ServerMessage::ViewerLeft>) {
          // Disconnect is returned only for a viewer that was admitted, and only in direct mode.
          const bool was_admitted = state.admitted.erase(m.viewer_id) > 0;
          if (was_admitted && !state.sfu) return {RoomAction{RoomAction::Disconnect{std::move(m.viewer_id)}}};
          return {};
        } else if constexpr (std::is_same_v<M, ServerMessage::SfuOn>) {
          state.sfu = true;
          // CloseAll comes before the relay Connect, so the direct connections are gone before the
          // new one starts.
          return {RoomAction{RoomAction::Log{"envio pela Cloudflare"}}, RoomAction{RoomAction::CloseAll{}},
                  RoomAction{RoomAction::Connect{std::string(kSfuPeerId)}}};
        } else if constexpr (std::is_same_v<M, ServerMessage::SfuOff>) {
          state.sfu = false;
          Actions actions{RoomAction{RoomAction::Log{"envio direto (uma conexão por viewer)"}},
                          RoomAction{RoomAction::CloseAll{}}};
          // After closing everything, each admitted viewer is reconnected, in id order.
          for (const auto& [id, name] : state.admitted)
            actions.push_back(RoomAction{RoomAction::Connect{id}});
          return actions;
        } else if constexpr (std::is_same_v<M, ServerMessage::Encoding>) {
          // Only the per-viewer rate is passed on; the viewer count is not used here.
          return {RoomAction{RoomAction::SetBitrate{m.per_viewer_kbps}}};
        } else if constexpr (std::is_same_v<M, ServerMessage::Signal>) {
          return apply_signal(state, std::move(m));
        } else if constexpr (std::is_same_v<M, ServerMessage::RoomClosed>) {
          return {RoomAction{RoomAction::Fatal{std::move(m.reason)}}};
        } else if constexpr (std::is_same_v<M, ServerMessage::Error>) {
          // Only these two codes end the live; any other error is logged and the room goes on.
          if (m.code == "server-full" || m.code == "unauthorized") {
            return {RoomAction{RoomAction::Fatal{std::move(m.message)}}};
          }
          return {RoomAction{RoomAction::Log{fmt::format("erro do servidor ({}): {}", m.code, m.message)}}};
        } else {
          static_assert(std::is_same_v<M, ServerMessage::Other>);
          return {};
        }
      },
      message.value);
}

std::vector<ViewerEntry> list_pending(const RoomState& state) {
  return list_entries(state.pending);
}

std::vector<ViewerEntry> list_watchers(const RoomState& state) {
  return list_entries(state.admitted);
}

}  // namespace cvx::signaling
