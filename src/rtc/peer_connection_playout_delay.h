#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "rtc/stream_timing.h"

// GStreamer's types, declared as its headers do (they stay inside this folder's .cpp files).
typedef struct _GstElement GstElement;
typedef struct _GstRTPHeaderExtension GstRTPHeaderExtension;

namespace cvx::rtc {

inline constexpr const char* kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// The playout-delay header extension on one payloader, asking for the delay of the moment:
// that with sound while the connection's sound flows. It writes nothing until accepted: the
// viewer's answer names the extensions it takes, and one it did not take is not sent.
class PlayoutDelayExtension {
 public:
  // Added to `payloader` under `id`; empty (nothing added) when the payloader takes no header
  // extension.
  PlayoutDelayExtension(GstElement* payloader, unsigned id, PlayoutDelays delays);
  ~PlayoutDelayExtension();
  PlayoutDelayExtension(const PlayoutDelayExtension&) = delete;
  PlayoutDelayExtension& operator=(const PlayoutDelayExtension&) = delete;

  bool added() const { return extension_ != nullptr; }
  // From now on every packet carries it.
  void accept() { accepted_ = true; }
  // A sound sample of the connection went at `at`.
  void sound_sent(std::chrono::steady_clock::time_point at) { last_sound_ = at.time_since_epoch().count(); }

  // The extension's bytes now; nothing while not accepted.
  std::optional<std::array<std::uint8_t, 3>> bytes() const;

 private:
  PlayoutDelays delays_;
  std::atomic<bool> accepted_ = false;
  std::atomic<std::chrono::steady_clock::rep> last_sound_ = 0;  // 0: none yet
  GstRTPHeaderExtension* extension_ = nullptr;
};

}  // namespace cvx::rtc
