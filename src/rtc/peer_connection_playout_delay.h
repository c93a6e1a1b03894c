#pragma once

#include <cstdint>

#include "rtc/stream_timing.h"

// GStreamer's types, declared as its headers do (they stay inside this folder's .cpp files).
typedef struct _GstElement GstElement;
typedef struct _GstRTPHeaderExtension GstRTPHeaderExtension;

namespace cvx::rtc {

inline constexpr const char* kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// The playout-delay header extension on one payloader. It writes nothing until accepted: the
// viewer's answer names the extensions it takes, and one it did not take is not sent.
class PlayoutDelayExtension {
 public:
  // Added to `payloader` under `id`; empty (nothing added) when the payloader takes no header
  // extension.
  PlayoutDelayExtension(GstElement* payloader, unsigned id, PlayoutDelay delay);
  ~PlayoutDelayExtension();
  PlayoutDelayExtension(const PlayoutDelayExtension&) = delete;
  PlayoutDelayExtension& operator=(const PlayoutDelayExtension&) = delete;

  bool added() const { return extension_ != nullptr; }
  // From now on every packet carries it.
  void accept();

 private:
  GstRTPHeaderExtension* extension_ = nullptr;
};

}  // namespace cvx::rtc
