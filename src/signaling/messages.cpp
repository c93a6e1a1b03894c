/*
 * Converts between signaling JSON text and the message structs. parse_server_message parses the
 * text, requires an object with a string "type", and dispatches to a per-type reader built on
 * json::read_fields, with nested readers for signal data, ICE candidates, ICE servers and app
 * access. Each reader fills a local struct and returns it only if reading succeeded, passing
 * nested failures up unchanged. Serialization appends compact JSON to one string: each object's
 * first member is written without a comma and every later member with a leading one, and the
 * caller closes the brace.
 */
#include "signaling/messages.h"

#include <fmt/format.h>

#include "core/json.h"

namespace cvx::signaling {

namespace json = core::json;
using core::Result;

namespace {

// Only "candidate" is required; the other three optionals stay empty unless present.
Result<IceCandidate> parse_ice_candidate(const json::Value& v) {
  IceCandidate c;
  auto r = json::read_fields(v, {
                                    json::required("candidate", c.candidate),
                                    json::optional("sdpMid", c.sdp_mid),
                                    json::optional("sdpMLineIndex", c.sdp_mline_index),
                                    json::optional("usernameFragment", c.username_fragment),
                                });
  if (!r) return std::unexpected(r.error());
  return c;
}

// A plain string is One; otherwise it must be an array of strings.
Result<Urls> parse_urls(const json::Value& v) {
  if (const auto* s = v.as_string()) return Urls{Urls::One{*s}};
  if (const auto* array = v.as_array()) {
    Urls::Many many;
    many.urls.reserve(array->size());
    for (const json::Value& element : *array) {
      const auto* s = element.as_string();
      // One non-string element fails the whole list, and with it the ICE server and the message
      // holding it.
      if (!s) return core::fail("esperava uma lista de textos");
      many.urls.push_back(*s);
    }
    return Urls{std::move(many)};
  }
  return core::fail("esperava um texto ou uma lista de textos");
}

Result<IceServer> parse_ice_server(const json::Value& v) {
  IceServer server;
  // "urls" goes through parse_urls inside a custom field so both shapes are accepted; username and
  // credential may be absent.
  auto r = json::read_fields(v, {
                                    json::custom("urls", json::Presence::Required,
                                                 [&](const json::Value& u) -> Result<void> {
                                                   auto urls = parse_urls(u);
                                                   if (!urls) return std::unexpected(urls.error());
                                                   server.urls = std::move(*urls);
                                                   return {};
                                                 }),
                                    json::optional("username", server.username),
                                    json::optional("credential", server.credential),
                                });
  if (!r) return std::unexpected(r.error());
  return server;
}

Result<AppAccess> parse_app_access(const json::Value& v) {
  AppAccess access;
  // Both members are required, so a partial appAccess object fails.
  auto r = json::read_fields(v, {
                                    json::required("token", access.token),
                                    json::required("wakeUrl", access.wake_url),
                                });
  if (!r) return std::unexpected(r.error());
  return access;
}

enum class SignalKind { Offer, Answer, Ice, Bye, RequestOffer };

// Exact, case-sensitive match; any other text gives no kind, which parse_signal_data turns into a
// failure.
std::optional<SignalKind> match_signal_kind(std::string_view kind) {
  if (kind == "offer") return SignalKind::Offer;
  if (kind == "answer") return SignalKind::Answer;
  if (kind == "ice") return SignalKind::Ice;
  if (kind == "bye") return SignalKind::Bye;
  if (kind == "request-offer") return SignalKind::RequestOffer;
  return std::nullopt;
}

Result<SignalData> parse_signal_data(const json::Value& v) {
  // The kind is read first and on its own because it decides which members the rest of the object
  // must have. A lookup error is passed on; a missing or non-string kind fails here.
  auto kind_value = json::find_unique_member(v, "kind");
  if (!kind_value) return std::unexpected(kind_value.error());
  if (!*kind_value) return core::fail("falta o membro \"kind\"");
  const std::string* kind_text = (*kind_value)->as_string();
  if (!kind_text) return core::fail("\"kind\" não é um texto");
  const auto kind = match_signal_kind(*kind_text);
  // Unknown kinds fail instead of being skipped, unlike unknown message types, which read as
  // Other.
  if (!kind) return core::fail(fmt::format("\"kind\" desconhecido: {}", *kind_text));

  // "kind" is checked above; read_fields skips it as an unknown key.
  switch (*kind) {
    // Offer and Answer read the same members into different structs, so the variant keeps which of
    // the two arrived.
    case SignalKind::Offer: {
      SignalData::Offer offer;
      auto r = json::read_fields(v, {json::required("sdp", offer.sdp), json::optional("sfu", offer.sfu)});
      if (!r) return std::unexpected(r.error());
      return SignalData{std::move(offer)};
    }
    case SignalKind::Answer: {
      SignalData::Answer answer;
      auto r = json::read_fields(v, {json::required("sdp", answer.sdp), json::optional("sfu", answer.sfu)});
      if (!r) return std::unexpected(r.error());
      return SignalData{std::move(answer)};
    }
    case SignalKind::Ice: {
      SignalData::Ice ice;
      // The candidate is a nested object parsed by parse_ice_candidate; its failure fails the
      // whole signal.
      auto r = json::read_fields(
          v, {json::custom("candidate", json::Presence::Required, [&](const json::Value& c) -> Result<void> {
            auto candidate = parse_ice_candidate(c);
            if (!candidate) return std::unexpected(candidate.error());
            ice.candidate = std::move(*candidate);
            return {};
          })});
      if (!r) return std::unexpected(r.error());
      return SignalData{std::move(ice)};
    }
    // Bye and RequestOffer carry no members, so nothing else in the object is read or checked.
    case SignalKind::Bye:
      return SignalData{SignalData::Bye{}};
    case SignalKind::RequestOffer:
      return SignalData{SignalData::RequestOffer{}};
  }
  // Every enumerator returns inside the switch; this line is reached only for a value outside
  // them.
  return core::fail("\"kind\" desconhecido");
}

enum class ServerType {
  RoomCreated,
  JoinRequest,
  JoinCancelled,
  ViewerJoined,
  ViewerLeft,
  SfuOn,
  SfuOff,
  Encoding,
  Signal,
  RoomClosed,
  Error,
  Other,
};

// Exact matches only; anything else, including a different letter case, becomes Other.
ServerType match_server_message_type(std::string_view type) {
  if (type == "room-created") return ServerType::RoomCreated;
  if (type == "join-request") return ServerType::JoinRequest;
  if (type == "join-cancelled") return ServerType::JoinCancelled;
  if (type == "viewer-joined") return ServerType::ViewerJoined;
  if (type == "viewer-left") return ServerType::ViewerLeft;
  if (type == "sfu-on") return ServerType::SfuOn;
  if (type == "sfu-off") return ServerType::SfuOff;
  if (type == "encoding") return ServerType::Encoding;
  if (type == "signal") return ServerType::Signal;
  if (type == "room-closed") return ServerType::RoomClosed;
  if (type == "error") return ServerType::Error;
  return ServerType::Other;
}

// Takes the record by reference: it is moved only after its fields have been read.
template <class Record>
Result<ServerMessage> finish(Result<void> read, Record& record) {
  // On failure the partly filled record is dropped and the reader's error is returned.
  if (!read) return std::unexpected(read.error());
  return ServerMessage{std::move(record)};
}

Result<ServerMessage> parse_room_created(const json::Value& v) {
  ServerMessage::RoomCreated m;
  // roomId, hostName, viewerUrl and iceServers are required; sfu and appAccess may be absent. The
  // last callable given for appAccess clears m.app_access.
  auto r = json::read_fields(v, {
                                    json::required("roomId", m.room_id),
                                    json::required("hostName", m.host_name),
                                    json::required("viewerUrl", m.viewer_url),
                                    json::custom("iceServers", json::Presence::Required,
                                                 [&](const json::Value& a) -> Result<void> {
                                                   // Each element goes through parse_ice_server; one
                                                   // bad server fails the whole message.
                                                   auto servers =
                                                       json::read_array<IceServer>(a, parse_ice_server);
                                                   if (!servers) return std::unexpected(servers.error());
                                                   m.ice_servers = std::move(*servers);
                                                   return {};
                                                 }),
                                    json::optional("sfu", m.sfu),
                                    json::custom(
                                        "appAccess", json::Presence::Optional,
                                        [&](const json::Value& a) -> Result<void> {
                                          // parse_app_access needs both token and wakeUrl, so an
                                          // incomplete object fails the message.
                                          auto access = parse_app_access(a);
                                          if (!access) return std::unexpected(access.error());
                                          m.app_access = std::move(*access);
                                          return {};
                                        },
                                        [&] { m.app_access.reset(); }),
                                });
  return finish(std::move(r), m);
}

Result<ServerMessage> parse_signal(const json::Value& v) {
  ServerMessage::Signal m;
  // "from" is the sending peer's id; "data" is the kind-tagged payload read by parse_signal_data.
  auto r = json::read_fields(v, {
                                    json::required("from", m.from),
                                    json::custom("data", json::Presence::Required,
                                                 [&](const json::Value& d) -> Result<void> {
                                                   auto data = parse_signal_data(d);
                                                   if (!data) return std::unexpected(data.error());
                                                   m.data = std::move(*data);
                                                   return {};
                                                 }),
                                });
  return finish(std::move(r), m);
}

// Each case builds the record for its type and reads only that type's members through finish;
// SfuOn, SfuOff and Other read none.
Result<ServerMessage> parse_by_type(ServerType type, const json::Value& v) {
  switch (type) {
    case ServerType::RoomCreated:
      return parse_room_created(v);
    case ServerType::JoinRequest: {
      ServerMessage::JoinRequest m;
      return finish(
          json::read_fields(v, {json::required("viewerId", m.viewer_id), json::required("name", m.name)}), m);
    }
    case ServerType::JoinCancelled: {
      ServerMessage::JoinCancelled m;
      return finish(json::read_fields(v, {json::required("viewerId", m.viewer_id)}), m);
    }
    case ServerType::ViewerJoined: {
      ServerMessage::ViewerJoined m;
      return finish(
          json::read_fields(v, {json::required("viewerId", m.viewer_id), json::required("name", m.name)}), m);
    }
    case ServerType::ViewerLeft: {
      ServerMessage::ViewerLeft m;
      return finish(json::read_fields(v, {json::required("viewerId", m.viewer_id)}), m);
    }
    case ServerType::SfuOn:
      return ServerMessage{ServerMessage::SfuOn{}};
    case ServerType::SfuOff:
      return ServerMessage{ServerMessage::SfuOff{}};
    case ServerType::Encoding: {
      ServerMessage::Encoding m;
      // Both counts are required and are read into 32-bit unsigned fields.
      return finish(json::read_fields(v, {json::required("perViewerKbps", m.per_viewer_kbps),
                                          json::required("viewers", m.viewers)}),
                    m);
    }
    case ServerType::Signal:
      return parse_signal(v);
    case ServerType::RoomClosed: {
      ServerMessage::RoomClosed m;
      return finish(json::read_fields(v, {json::required("reason", m.reason)}), m);
    }
    case ServerType::Error: {
      ServerMessage::Error m;
      return finish(
          json::read_fields(v, {json::required("code", m.code), json::required("message", m.message)}), m);
    }
    case ServerType::Other:
      return ServerMessage{ServerMessage::Other{}};
  }
  // Not reached for known enumerators; any other value reads as Other.
  return ServerMessage{ServerMessage::Other{}};
}

// Writes a leading comma, so it may only follow an object's first member, which open_tagged or
// serialize_ice_candidate writes without one.
void append_member_name(std::string& out, std::string_view key) {
  out += ',';
  json::append_string(out, key);
  out += ':';
}

void append_string_member(std::string& out, std::string_view key, std::string_view value) {
  append_member_name(out, key);
  json::append_string(out, value);
}

// Writes the JSON literals true or false, unquoted.
void append_bool_member(std::string& out, std::string_view key, bool value) {
  append_member_name(out, key);
  out += value ? "true" : "false";
}

// Opens an object with its tag member first.
void open_tagged(std::string& out, std::string_view tag_key, std::string_view tag) {
  // Leaves the object open; the caller appends further members and then the closing brace.
  out += '{';
  json::append_string(out, tag_key);
  out += ':';
  json::append_string(out, tag);
}

}  // namespace

// For One, builds a one-element vector; for Many, returns the stored list in its order.
std::vector<std::string> Urls::list() const {
  if (const auto* one = std::get_if<One>(&value)) return {one->url};
  return std::get<Many>(value).urls;
}

// Errors from json::parse and from the type lookup pass up unchanged; the message must be an
// object with a string "type".
Result<ServerMessage> parse_server_message(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  if (!value->as_object()) return core::fail("a mensagem não é um objeto");
  auto type_value = json::find_unique_member(*value, "type");
  if (!type_value) return std::unexpected(type_value.error());
  if (!*type_value) return core::fail("falta o membro \"type\"");
  const std::string* type = (*type_value)->as_string();
  if (!type) return core::fail("\"type\" não é um texto");
  // An unknown type reads as Other without any other member being checked.
  return parse_by_type(match_server_message_type(*type), *value);
}

void serialize_ice_candidate(std::string& out, const IceCandidate& c) {
  // "candidate" is written first, with no comma. The optional members appear only when set, e.g.
  // {"candidate":"c","sdpMLineIndex":0}.
  out += '{';
  json::append_string(out, "candidate");
  out += ':';
  json::append_string(out, c.candidate);
  if (c.sdp_mid) append_string_member(out, "sdpMid", *c.sdp_mid);
  if (c.sdp_mline_index) {
    append_member_name(out, "sdpMLineIndex");
    // The index is written as a bare number, not a quoted string.
    out += fmt::format("{}", *c.sdp_mline_index);
  }
  if (c.username_fragment) append_string_member(out, "usernameFragment", *c.username_fragment);
  out += '}';
}

void serialize_signal_data(std::string& out, const SignalData& data) {
  // One object per alternative, each starting with its "kind" member; the shared closing brace is
  // appended after the branch.
  std::visit(
      [&out](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, SignalData::Offer> || std::is_same_v<D, SignalData::Answer>) {
          // Offer and Answer share a branch: the type picks the kind text, and sfu is written only
          // when set.
          open_tagged(out, "kind", std::is_same_v<D, SignalData::Offer> ? "offer" : "answer");
          append_string_member(out, "sdp", d.sdp);
          if (d.sfu) append_string_member(out, "sfu", *d.sfu);
        } else if constexpr (std::is_same_v<D, SignalData::Ice>) {
          open_tagged(out, "kind", "ice");
          append_member_name(out, "candidate");
          // The candidate is nested as a whole object under "candidate".
          serialize_ice_candidate(out, d.candidate);
        } else if constexpr (std::is_same_v<D, SignalData::Bye>) {
          open_tagged(out, "kind", "bye");
        } else {
          // Any new alternative fails this static_assert until it gets its own branch.
          static_assert(std::is_same_v<D, SignalData::RequestOffer>);
          open_tagged(out, "kind", "request-offer");
        }
        out += '}';
      },
      data.value);
}

std::string serialize_client_message(const ClientMessage& message) {
  std::string out;
  // Each message becomes one object whose first member is "type"; the closing brace is appended
  // once after the matching branch.
  std::visit(
      [&out](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ClientMessage::CreateRoom>) {
          open_tagged(out, "type", "create-room");
          // Optional strings are written only when set and the two flags only when true, so
          // CreateRoom with sfu true gives {"type":"create-room","sfu":true}.
          if (m.host_key) append_string_member(out, "hostKey", *m.host_key);
          if (m.link_token) append_string_member(out, "linkToken", *m.link_token);
          if (m.sfu) append_bool_member(out, "sfu", true);
          if (m.app) append_bool_member(out, "app", true);
        } else if constexpr (std::is_same_v<M, ClientMessage::Admit>) {
          open_tagged(out, "type", "admit");
          append_string_member(out, "viewerId", m.viewer_id);
        } else if constexpr (std::is_same_v<M, ClientMessage::Deny>) {
          open_tagged(out, "type", "deny");
          append_string_member(out, "viewerId", m.viewer_id);
        } else if constexpr (std::is_same_v<M, ClientMessage::Kick>) {
          open_tagged(out, "type", "kick");
          append_string_member(out, "viewerId", m.viewer_id);
        } else if constexpr (std::is_same_v<M, ClientMessage::LockRoom>) {
          open_tagged(out, "type", "lock-room");
          append_bool_member(out, "locked", m.locked);
        } else if constexpr (std::is_same_v<M, ClientMessage::CloseRoom>) {
          open_tagged(out, "type", "close-room");
        } else if constexpr (std::is_same_v<M, ClientMessage::SetSfu>) {
          open_tagged(out, "type", "set-sfu");
          // "on" is always written, false included, unlike the CreateRoom flags.
          append_bool_member(out, "on", m.on);
        } else {
          static_assert(std::is_same_v<M, ClientMessage::Signal>);
          open_tagged(out, "type", "signal");
          append_string_member(out, "to", m.to);
          // "data" nests a whole signal-data object, so a signal message ends with two closing
          // braces.
          append_member_name(out, "data");
          serialize_signal_data(out, m.data);
        }
        out += '}';
      },
      message.value);
  return out;
}

}  // namespace cvx::signaling
