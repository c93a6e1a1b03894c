// The bundle's rtpfunnel between two tracks, as webrtcbin has it, with the filter of repeated
// events on its source pad: a segment that is already in place downstream stops there, a new one
// passes; of the tracks' TOS updates only the first passes.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/peer_connection.h"
#include "rtc/peer_connection_funnel.h"

namespace cvx::rtc {
namespace {

// What reaches the pad after the funnel: the segments (their `base`), the TOS updates (their
// track's mid) and the packets.
struct Downstream {
  std::mutex mutex;
  std::vector<std::uint64_t> segment_bases;
  std::vector<std::string> tos_mids;
  int packets = 0;
};

class FunnelOfTwoTracks {
 public:
  explicit FunnelOfTwoTracks(bool filtered) {
    (void)make_sample_data({0});  // starts GStreamer with the program's plugins
    funnel_ = gst_element_factory_make("rtpfunnel", nullptr);
    if (!funnel_) return;
    gst_object_ref_sink(funnel_);
    sink_ = gst_pad_new("sink", GST_PAD_SINK);
    gst_object_ref_sink(sink_);
    gst_pad_set_element_private(sink_, &downstream_);
    gst_pad_set_chain_function(
        sink_, +[](GstPad* pad, GstObject*, GstBuffer* buffer) {
          auto* down = static_cast<Downstream*>(gst_pad_get_element_private(pad));
          std::lock_guard lock(down->mutex);
          ++down->packets;
          gst_buffer_unref(buffer);
          return GST_FLOW_OK;
        });
    gst_pad_set_event_function(
        sink_, +[](GstPad* pad, GstObject*, GstEvent* event) {
          auto* down = static_cast<Downstream*>(gst_pad_get_element_private(pad));
          if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            std::lock_guard lock(down->mutex);
            down->segment_bases.push_back(segment->base);
          } else if (GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM_STICKY &&
                     gst_structure_has_name(gst_event_get_structure(event), kUpdateTosEvent)) {
            std::lock_guard lock(down->mutex);
            down->tos_mids.emplace_back(gst_structure_get_string(gst_event_get_structure(event), "mid"));
          }
          gst_event_unref(event);
          return gboolean{TRUE};
        });
    GstPad* src = gst_element_get_static_pad(funnel_, "src");
    gst_pad_link(src, sink_);
    if (filtered) drop_repeated_switch_events(src);
    gst_object_unref(src);
    gst_pad_set_active(sink_, TRUE);
    gst_element_set_state(funnel_, GST_STATE_PLAYING);
    tracks_.push_back(make_track(1111u, "0"));
    tracks_.push_back(make_track(2222u, "1"));
  }
  ~FunnelOfTwoTracks() {
    if (!funnel_) return;
    gst_element_set_state(funnel_, GST_STATE_NULL);
    for (GstPad* track : tracks_) gst_object_unref(track);
    gst_object_unref(sink_);
    gst_object_unref(funnel_);
  }

  bool made() const { return funnel_ && tracks_.size() == 2 && tracks_[0] && tracks_[1]; }

  // Each track sends a packet, `times` over: a switch between the tracks before each packet.
  void alternate(int times) {
    for (int i = 0; i < times; ++i) {
      for (GstPad* track : tracks_) {
        GstBuffer* packet = gst_buffer_new_allocate(nullptr, 12, nullptr);
        gst_buffer_memset(packet, 0, 0, 12);
        ASSERT_EQ(gst_pad_push(track, packet), GST_FLOW_OK);
      }
    }
  }

  // The TOS update naming each track's mid, as webrtcbin sends it once a track's media flows.
  void update_tos() {
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      gst_pad_push_event(tracks_[i],
                         gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM_STICKY,
                                              gst_structure_new(kUpdateTosEvent, "mid", G_TYPE_STRING,
                                                                mids_[i].c_str(), nullptr)));
    }
  }

  // A new segment on `track`: its running times start `base` on.
  void new_segment(int track, std::uint64_t base) {
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.base = base;
    gst_pad_push_event(tracks_[track], gst_event_new_segment(&segment));
  }

  std::vector<std::string> tos_mids() {
    std::lock_guard lock(downstream_.mutex);
    return downstream_.tos_mids;
  }
  std::vector<std::uint64_t> segment_bases() {
    std::lock_guard lock(downstream_.mutex);
    return downstream_.segment_bases;
  }
  int packets() {
    std::lock_guard lock(downstream_.mutex);
    return downstream_.packets;
  }

 private:
  GstPad* make_track(std::uint32_t ssrc, const char* mid) {
    GstPad* sink = gst_element_request_pad_simple(funnel_, "sink_%u");
    if (!sink) return nullptr;
    GstPad* pad = gst_pad_new(nullptr, GST_PAD_SRC);
    gst_object_ref_sink(pad);
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    gst_pad_set_active(pad, TRUE);
    gst_pad_push_event(pad, gst_event_new_stream_start(ssrc == 1111u ? "video" : "audio"));
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "ssrc", G_TYPE_UINT, ssrc, nullptr);
    gst_pad_push_event(pad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(pad, gst_event_new_segment(&segment));
    mids_.push_back(mid);
    return pad;
  }

  Downstream downstream_;
  GstElement* funnel_ = nullptr;
  GstPad* sink_ = nullptr;
  std::vector<GstPad*> tracks_;
  std::vector<std::string> mids_;
};

TEST(FunnelRepeats, OnlyASegmentThatIsNotInPlaceAndTheFirstTosUpdateLeaveTheFunnel) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  struct Case {
    bool filtered;
    std::vector<std::uint64_t> before_new;  // segments downstream after ten switches each way
    std::vector<std::uint64_t> after_new;   // and once both tracks have a new segment
    std::size_t least_tos, most_tos;        // TOS updates downstream in the end
  };
  const std::vector<std::uint64_t> twenty_zeros(20, 0);
  std::vector<std::uint64_t> unfiltered_after = twenty_zeros;
  unfiltered_after.insert(unfiltered_after.end(), 20, kSecond);
  const Case cases[] = {
      // What the funnel does by itself: the segment and TOS update of every track it switches to,
      // each time.
      {false, twenty_zeros, unfiltered_after, 38, 40},
      {true, {0}, {0, kSecond}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filtered ? "filtered" : "as the funnel sends them");
    FunnelOfTwoTracks funnel(c.filtered);
    ASSERT_TRUE(funnel.made());
    funnel.alternate(1);
    funnel.update_tos();
    funnel.alternate(9);
    EXPECT_EQ(funnel.segment_bases(), c.before_new);
    funnel.new_segment(0, kSecond);
    funnel.new_segment(1, kSecond);
    funnel.alternate(10);
    EXPECT_EQ(funnel.segment_bases(), c.after_new);
    EXPECT_EQ(funnel.packets(), 40);
    EXPECT_GE(funnel.tos_mids().size(), c.least_tos);
    EXPECT_LE(funnel.tos_mids().size(), c.most_tos);
  }
}

TEST(FunnelRepeats, ASegmentOfOneTrackThatDiffersFromTheOtherPassesAtEachSwitch) {
  FunnelOfTwoTracks funnel(true);
  ASSERT_TRUE(funnel.made());
  funnel.alternate(1);
  funnel.new_segment(1, 5);
  funnel.alternate(2);
  // The second track's new segment, then the first's again, at each switch between them.
  EXPECT_EQ(funnel.segment_bases(), (std::vector<std::uint64_t>{0, 5, 0, 5}));
}

}  // namespace
}  // namespace cvx::rtc
