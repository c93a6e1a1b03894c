#pragma once

// GStreamer's type, declared as its headers do (they stay inside this folder's .cpp files).
typedef struct _GstPad GstPad;

namespace cvx::rtc {

// The name of webrtcbin's event that sets the connection's DSCP from the priority of a track's
// sender.
inline constexpr const char* kUpdateTosEvent = "GstWebRtcBinUpdateTos";

// On the source pad of webrtcbin's rtpfunnel, which sends the sticky events of the track it
// switches to down the send chain at every switch between the sound and the picture (about 100 a
// second per connection), each through rtpbin, SRTP, DTLS and the ICE sink:
// - a segment leaves only when it differs from the one its peer already holds;
// - a TOS update leaves only when its peer holds none yet: the program leaves both tracks' senders
//   at webrtcbin's default priority, for which every update sets the same DSCP (one
//   `setsockopt` per socket each time).
void drop_repeated_switch_events(GstPad* src);

}  // namespace cvx::rtc
