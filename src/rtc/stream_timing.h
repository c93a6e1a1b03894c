#pragma once

// How a live's stream is timed: what its samples are stamped with and what the viewer is asked for.
// Benchmarks switch to the stream as it was sent before, to measure both in one run.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace cvx::rtc {

// Which instants the samples are stamped with.
enum class SampleClock {
  // Both tracks on one time line from their capture (the picture when the screen looked like it,
  // the sound when it was played on the host), with the sender reports on that time line: the
  // viewer lines them up whatever each waited for on the host.
  Capture,
  // As before: the picture when the writer received it, the sound by its nominal durations from its
  // first write, the sender reports on the time of sending.
  Writer,
};

// The playout-delay header extension: the least and the most a viewer may hold a frame, in ms,
// written in units of 10 ms (at most 40950).
struct PlayoutDelay {
  std::uint16_t min_ms = 0;
  std::uint16_t max_ms = 0;
  bool operator==(const PlayoutDelay&) const = default;
};

// What the viewer is asked for, by whether the connection's sound flows.
struct PlayoutDelays {
  PlayoutDelay with_sound;
  PlayoutDelay without_sound;
};

// With sound: the picture held at least 70 ms, about what the sound takes over the picture to the
// viewer's output (its frame, its jitter buffer, the sound device), so the two start out together
// before the viewer's lip sync has settled, and at most 200 ms, room for that lip sync to hold it
// further for the sound and the network's jitter. Without: 0 to 0, each frame shown as soon as it
// is decoded (a most of 0 is meant for streams without sound).
inline constexpr PlayoutDelays kPlayoutDelays{{70, 200}, {0, 0}};

// The sound counts as flowing while a sample was sent within this long.
inline constexpr std::chrono::milliseconds kSoundFlowing{500};

// The extension's three bytes: the least and the most delay, 12 bits each in units of 10 ms.
std::array<std::uint8_t, 3> playout_delay_bytes(PlayoutDelay delay);

// The delay to ask for at `now`, the last sound sample having gone at `last_sound`.
PlayoutDelay current_playout_delay(const PlayoutDelays& delays,
                                   std::optional<std::chrono::steady_clock::time_point> last_sound,
                                   std::chrono::steady_clock::time_point now);

}  // namespace cvx::rtc
