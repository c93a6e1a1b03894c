#include "rtc/peer_connection_playout_delay.h"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <algorithm>

namespace cvx::rtc {
namespace {

// The extension's three bytes: the least and the most delay, 12 bits each in units of 10 ms.
constexpr gsize kPlayoutDelaySize = 3;
constexpr unsigned kMaxUnits = 0xFFF;

struct PlayoutDelayElement {
  GstRTPHeaderExtension parent;
  guint8 bytes[kPlayoutDelaySize];
  gint accepted;  // read on the payloader's thread, set on the live's runtime
};
struct PlayoutDelayElementClass {
  GstRTPHeaderExtensionClass parent_class;
};

G_DEFINE_TYPE(PlayoutDelayElement, playout_delay_element, GST_TYPE_RTP_HEADER_EXTENSION)

GstRTPHeaderExtensionFlags supported_flags(GstRTPHeaderExtension*) {
  return static_cast<GstRTPHeaderExtensionFlags>(GST_RTP_HEADER_EXTENSION_ONE_BYTE |
                                                 GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

gsize max_size(GstRTPHeaderExtension*, const GstBuffer*) {
  return kPlayoutDelaySize;
}

gssize write_delay(GstRTPHeaderExtension* extension, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*,
                   guint8* data, gsize size) {
  auto* self = reinterpret_cast<PlayoutDelayElement*>(extension);
  if (!g_atomic_int_get(&self->accepted)) return 0;
  if (size < kPlayoutDelaySize) return -1;
  std::copy_n(self->bytes, kPlayoutDelaySize, data);
  return static_cast<gssize>(kPlayoutDelaySize);
}

gboolean read_delay(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize, GstBuffer*) {
  return TRUE;
}

void playout_delay_element_class_init(PlayoutDelayElementClass* klass) {
  auto* extension_class = GST_RTP_HEADER_EXTENSION_CLASS(klass);
  extension_class->get_supported_flags = supported_flags;
  extension_class->get_max_size = max_size;
  extension_class->write = write_delay;
  extension_class->read = read_delay;
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Playout delay RTP header extension",
                                        GST_RTP_HDREXT_ELEMENT_CLASS,
                                        "Tells the receiver how long it may hold a frame", "Corvalumetrix");
  gst_rtp_header_extension_class_set_uri(extension_class, kPlayoutDelayUri);
}

void playout_delay_element_init(PlayoutDelayElement* self) {
  g_atomic_int_set(&self->accepted, 0);
}

}  // namespace

PlayoutDelayExtension::PlayoutDelayExtension(GstElement* payloader, unsigned id, PlayoutDelay delay) {
  auto* element = static_cast<PlayoutDelayElement*>(g_object_new(playout_delay_element_get_type(), nullptr));
  if (!element) return;
  gst_object_ref_sink(element);
  const unsigned least = std::min<unsigned>(delay.min_ms / 10, kMaxUnits);
  const unsigned most = std::min<unsigned>(delay.max_ms / 10, kMaxUnits);
  element->bytes[0] = static_cast<guint8>(least >> 4);
  element->bytes[1] = static_cast<guint8>((least & 0xF) << 4 | most >> 8);
  element->bytes[2] = static_cast<guint8>(most & 0xFF);
  gst_rtp_header_extension_set_id(GST_RTP_HEADER_EXTENSION(element), id);
  g_signal_emit_by_name(payloader, "add-extension", element);
  extension_ = GST_RTP_HEADER_EXTENSION(element);
}

PlayoutDelayExtension::~PlayoutDelayExtension() {
  if (extension_) gst_object_unref(extension_);
}

void PlayoutDelayExtension::accept() {
  if (extension_) g_atomic_int_set(&reinterpret_cast<PlayoutDelayElement*>(extension_)->accepted, 1);
}

}  // namespace cvx::rtc
