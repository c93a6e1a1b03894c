// The GStreamer inside the Windows program has no registry: every element the program's WebRTC
// pipelines make must come from a plugin linked into the executable and registered by hand.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "platform/media_plugins.h"

namespace cvx::platform {
namespace {

TEST(MediaPlugins, EveryElementOfTheProgramsPipelinesIsRegistered) {
  gst_init(nullptr, nullptr);
  // Nothing but the core before registration: the build has no registry to find plugins in.
  EXPECT_EQ(gst_element_factory_find("webrtcbin"), nullptr);
  register_media_plugins();
  register_media_plugins();  // a second call changes nothing

  // The program's own elements, then the ones webrtcbin builds inside itself.
  for (const char* name : {"webrtcbin", "rtph264pay", "rtpopuspay",  "rtpbin",      "appsrc",  "appsink",
                           "queue",     "capsfilter", "h264parse",   "opusenc",     "nicesrc", "nicesink",
                           "dtlsdec",   "dtlsenc",    "dtlssrtpenc", "dtlssrtpdec", "srtpenc", "srtpdec",
                           "sctpenc",   "sctpdec",    "rtpfunnel",   "funnel"}) {
    GstElementFactory* factory = gst_element_factory_find(name);
    EXPECT_NE(factory, nullptr) << name;
    if (factory) gst_object_unref(factory);
  }

  // webrtcbin comes up and makes its transport elements.
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  ASSERT_NE(webrtc, nullptr);
  EXPECT_EQ(gst_element_set_state(webrtc, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  gst_element_set_state(webrtc, GST_STATE_NULL);
  gst_object_unref(webrtc);
}

}  // namespace
}  // namespace cvx::platform
