#pragma once

// GStreamer's element type, declared as its headers do (they stay inside this folder's .cpp files).
typedef struct _GstElement GstElement;

namespace cvx::rtc {

inline constexpr const char* kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// Writes, under `id`, a playout delay of at least and at most 0 on every packet of `payloader`:
// the viewer then shows each frame as soon as it is decoded, instead of holding it for a delay
// target of its own. False when the payloader takes no header extension.
bool add_playout_delay_extension(GstElement* payloader, unsigned id);

}  // namespace cvx::rtc
