/*
 * Packs the playout-delay extension and picks which delay pair to ask for from how recently a
 * sound sample went out.
 */
#include "rtc/stream_timing.h"

#include <algorithm>

namespace cvx::rtc {

std::array<std::uint8_t, 3> playout_delay_bytes(PlayoutDelay delay) {
  constexpr unsigned kMostUnits = 0xFFF;
  // Truncates to 10 ms units and caps at 12 bits: 70 and 200 ms become 7 and 20, packed as 0x00,
  // 0x70, 0x14.
  const unsigned least = std::min<unsigned>(delay.min_ms / 10, kMostUnits);
  const unsigned most = std::min<unsigned>(delay.max_ms / 10, kMostUnits);
  return {static_cast<std::uint8_t>(least >> 4), static_cast<std::uint8_t>((least & 0xF) << 4 | most >> 8),
          static_cast<std::uint8_t>(most & 0xFF)};
}

PlayoutDelay current_playout_delay(const PlayoutDelays& delays,
                                   std::optional<std::chrono::steady_clock::time_point> last_sound,
                                   std::chrono::steady_clock::time_point now) {
  // With no sound sample yet, the without-sound pair is used; a gap of exactly 500 ms still counts
  // as flowing.
  return last_sound && now - *last_sound <= kSoundFlowing ? delays.with_sound : delays.without_sound;
}

}  // namespace cvx::rtc
