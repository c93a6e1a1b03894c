#pragma once

// When the audio thread encodes its 20 ms frames, and the instant each frame's sound was played.
//
// A frame goes as soon as a whole one is queued: a burst from the sound system is passed on at
// once instead of staying in the queue as a delay for the rest of the capture. When the system
// delivers too little, frames are made up from what is queued and zeros, one per 20 ms, so that
// packets keep flowing through silence: the first once no whole frame has come for a frame's
// length and a late delivery's allowance, the next ones on a 20 ms grid from there.

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "media/audio_pcm.h"
#include "platform/clock.h"

namespace cvx::media {

inline constexpr std::chrono::milliseconds kAudioFrameDuration{20};
// How late a delivery may be before the frame it should complete is made up with zeros.
inline constexpr std::chrono::milliseconds kAudioLateDelivery{20};
// How far a delivery's instant may lie from where the samples before it end and still count as
// following them: the system's instants waver that much, while counted samples do not.
inline constexpr std::chrono::milliseconds kAudioInstantTolerance{10};

struct TimedPcmFrame {
  PcmFrame samples;
  // When its first sample was played; for a frame of zeros alone, where the frames before it
  // leave off.
  platform::Clock::time_point captured;
};

class AudioFrames {
 public:
  explicit AudioFrames(platform::Clock::time_point start);

  // Queues interleaved samples whose first frame was played at `played`; without that instant
  // their last frame counts as played at `now`. Silence is queued as zeros.
  void push(std::span<const std::int16_t> samples, std::optional<platform::Clock::time_point> played,
            platform::Clock::time_point now);
  void push_silence(std::size_t samples, std::optional<platform::Clock::time_point> played,
                    platform::Clock::time_point now);

  // The frames due at `now`, oldest first, into `out` (emptied first).
  void take(platform::Clock::time_point now, std::vector<TimedPcmFrame>& out);

  std::size_t queued_samples() const { return queue_.size(); }

 private:
  void queued(std::size_t added, std::optional<platform::Clock::time_point> played,
              platform::Clock::time_point now);
  TimedPcmFrame pop(platform::Clock::time_point due);

  PcmQueue queue_;
  // When the queue's last sample ends (that of the last delivery, once it is empty).
  std::optional<platform::Clock::time_point> end_;
  // The instant the next frame continues from, once a frame went.
  std::optional<platform::Clock::time_point> next_captured_;
  // By when the next frame goes, made up if it must be.
  platform::Clock::time_point deadline_;
};

}  // namespace cvx::media
