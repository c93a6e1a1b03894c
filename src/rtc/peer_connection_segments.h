#pragma once

// GStreamer's type, declared as its headers do (they stay inside this folder's .cpp files).
typedef struct _GstPad GstPad;

namespace cvx::rtc {

// Lets a segment event leave `src` only when it differs from the segment its peer already holds.
// webrtcbin's rtpfunnel sends the segment of the track it switches to at every switch between
// the sound and the picture (about 100 a second per connection), nearly always the one in place,
// and each went down the whole send chain (rtpbin, SRTP, DTLS, the ICE sink).
void drop_repeated_segments(GstPad* src);

}  // namespace cvx::rtc
