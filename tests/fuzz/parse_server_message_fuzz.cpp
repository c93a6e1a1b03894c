// Feeds arbitrary frames to the server-message reader and every message it accepts to the
// room reducer, under ASan and UBSan.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signaling/messages.h"
#include "signaling/room.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cvx::signaling;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = parse_server_message(text);
  if (!message) return 0;

  // A state that takes every filter path: an admitted viewer, a pending one, then relay mode.
  RoomState room;
  room.admitted.emplace("a", "A");
  room.pending.emplace("p", "P");
  apply_server_message(room, *message);
  room.sfu = !room.sfu;
  apply_server_message(room, std::move(*message));
  (void)list_watchers(room);
  (void)list_pending(room);

  // What the reader accepts as signal data must serialize without trouble.
  auto again = parse_server_message(text);
  if (auto* signal = std::get_if<ServerMessage::Signal>(&again->value)) {
    (void)serialize_client_message(ClientMessage{ClientMessage::Signal{signal->from, signal->data}});
  }
  return 0;
}
