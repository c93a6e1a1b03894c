#pragma once

// How a live's stream is timed: what its samples are stamped with and what the viewer is asked for.
// Benchmarks switch to the stream as it was sent before, to measure both in one run.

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

// At least 0: the viewer shows each frame at once when it can. At most 200 ms: room for its lip
// sync to hold the picture back for the sound (its delay and the network's jitter); a most of 0
// would forbid that, and is meant for streams without sound.
inline constexpr PlayoutDelay kPlayoutDelay{0, 200};

}  // namespace cvx::rtc
