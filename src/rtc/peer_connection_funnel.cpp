#include "rtc/peer_connection_funnel.h"

#include <gst/gst.h>

namespace cvx::rtc {

namespace {

bool is_tos_update(GstEvent* event) {
  const GstStructure* s = gst_event_get_structure(event);
  return s && gst_structure_has_name(s, kUpdateTosEvent);
}

// Whether `event`, a segment, equals the segment `peer` holds now.
bool holds_segment(GstPad* peer, GstEvent* event) {
  GstEvent* in_place = gst_pad_get_sticky_event(peer, GST_EVENT_SEGMENT, 0);
  if (!in_place) return false;
  const GstSegment* held = nullptr;
  const GstSegment* coming = nullptr;
  gst_event_parse_segment(in_place, &held);
  gst_event_parse_segment(event, &coming);
  const bool equal = gst_segment_is_equal(held, coming);
  gst_event_unref(in_place);
  return equal;
}

bool holds_tos_update(GstPad* peer) {
  bool found = false;
  for (guint i = 0; !found; ++i) {
    GstEvent* held = gst_pad_get_sticky_event(peer, GST_EVENT_CUSTOM_DOWNSTREAM_STICKY, i);
    if (!held) break;
    found = is_tos_update(held);
    gst_event_unref(held);
  }
  return found;
}

GstPadProbeReturn drop_repeated_switch_event(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  const bool segment = GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT;
  const bool tos = GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM_STICKY && is_tos_update(event);
  if (!segment && !tos) return GST_PAD_PROBE_OK;
  GstPad* peer = gst_pad_get_peer(pad);
  if (!peer) return GST_PAD_PROBE_OK;
  const bool repeated = segment ? holds_segment(peer, event) : holds_tos_update(peer);
  gst_object_unref(peer);
  if (!repeated) return GST_PAD_PROBE_OK;
  // Handled rather than dropped: the pad then counts its sticky event as delivered; a dropped
  // one would be offered again with every following packet.
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = nullptr;
  return GST_PAD_PROBE_HANDLED;
}

}  // namespace

void drop_repeated_switch_events(GstPad* src) {
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, drop_repeated_switch_event, nullptr, nullptr);
}

}  // namespace cvx::rtc
