#include "rtc/peer_connection_segments.h"

#include <gst/gst.h>

namespace cvx::rtc {

namespace {

// Whether `event`, a segment, equals the segment `pad`'s peer holds now.
bool peer_holds(GstPad* pad, GstEvent* event) {
  GstPad* peer = gst_pad_get_peer(pad);
  if (!peer) return false;
  GstEvent* in_place = gst_pad_get_sticky_event(peer, GST_EVENT_SEGMENT, 0);
  gst_object_unref(peer);
  if (!in_place) return false;
  const GstSegment* held = nullptr;
  const GstSegment* coming = nullptr;
  gst_event_parse_segment(in_place, &held);
  gst_event_parse_segment(event, &coming);
  const bool equal = gst_segment_is_equal(held, coming);
  gst_event_unref(in_place);
  return equal;
}

GstPadProbeReturn drop_repeated_segment(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT || !peer_holds(pad, event)) return GST_PAD_PROBE_OK;
  // Handled rather than dropped: the pad then counts its sticky segment as delivered; a dropped
  // one would be offered again with every following packet.
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = nullptr;
  return GST_PAD_PROBE_HANDLED;
}

}  // namespace

void drop_repeated_segments(GstPad* src) {
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, drop_repeated_segment, nullptr, nullptr);
}

}  // namespace cvx::rtc
