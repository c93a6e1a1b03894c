#include "rtc/peer_connection_playout_delay.h"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <cstring>

namespace cvx::rtc {
namespace {

// The extension's three bytes: the least and the most delay, 12 bits each in units of 10 ms.
constexpr gsize kPlayoutDelaySize = 3;

struct PlayoutDelayExtension {
  GstRTPHeaderExtension parent;
};
struct PlayoutDelayExtensionClass {
  GstRTPHeaderExtensionClass parent_class;
};

G_DEFINE_TYPE(PlayoutDelayExtension, playout_delay_extension, GST_TYPE_RTP_HEADER_EXTENSION)

GstRTPHeaderExtensionFlags supported_flags(GstRTPHeaderExtension*) {
  return static_cast<GstRTPHeaderExtensionFlags>(GST_RTP_HEADER_EXTENSION_ONE_BYTE |
                                                 GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

gsize max_size(GstRTPHeaderExtension*, const GstBuffer*) {
  return kPlayoutDelaySize;
}

gssize write_delay(GstRTPHeaderExtension*, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*,
                   guint8* data, gsize size) {
  if (size < kPlayoutDelaySize) return -1;
  std::memset(data, 0, kPlayoutDelaySize);  // least 0, most 0
  return static_cast<gssize>(kPlayoutDelaySize);
}

gboolean read_delay(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize, GstBuffer*) {
  return TRUE;
}

void playout_delay_extension_class_init(PlayoutDelayExtensionClass* klass) {
  auto* extension_class = GST_RTP_HEADER_EXTENSION_CLASS(klass);
  extension_class->get_supported_flags = supported_flags;
  extension_class->get_max_size = max_size;
  extension_class->write = write_delay;
  extension_class->read = read_delay;
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Playout delay RTP header extension",
                                        GST_RTP_HDREXT_ELEMENT_CLASS,
                                        "Asks the receiver to show frames at once", "Corvalumetrix");
  gst_rtp_header_extension_class_set_uri(extension_class, kPlayoutDelayUri);
}

void playout_delay_extension_init(PlayoutDelayExtension*) {}

}  // namespace

bool add_playout_delay_extension(GstElement* payloader, unsigned id) {
  auto* extension =
      static_cast<GstRTPHeaderExtension*>(g_object_new(playout_delay_extension_get_type(), nullptr));
  if (!extension) return false;
  gst_object_ref_sink(extension);
  gst_rtp_header_extension_set_id(extension, id);
  g_signal_emit_by_name(payloader, "add-extension", extension);
  gst_object_unref(extension);
  return true;
}

}  // namespace cvx::rtc
