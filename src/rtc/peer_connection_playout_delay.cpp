/*
 * Registers a GStreamer RTP header extension type whose write step asks a PlayoutDelayExtension
 * for three bytes, and attaches one instance of it to a payloader through the payloader's
 * "add-extension" signal. The C++ object and the element point at each other: the element's atomic
 * owner is set in the constructor and cleared in the destructor before the reference is dropped,
 * so a write that runs after the owner is gone finds null and writes nothing. bytes() turns the
 * last sound instant and the configured delays into the delay of the moment, and yields nothing
 * until accept() has been called.
 */
#include "rtc/peer_connection_playout_delay.h"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <algorithm>
#include <new>
#include <optional>

namespace cvx::rtc {
namespace {

constexpr gsize kPlayoutDelaySize = 3;

// The element asks its owner for the bytes; the owner clears the pointer before it goes.
struct PlayoutDelayElement {
  GstRTPHeaderExtension parent;
  std::atomic<const PlayoutDelayExtension*> owner;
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
  // The cast relies on `parent` being the first member, so the extension's address is the
  // element's address.
  const auto* owner = reinterpret_cast<PlayoutDelayElement*>(extension)->owner.load();
  const auto bytes = owner ? owner->bytes() : std::nullopt;
  // Returning 0 puts no extension in this packet; this is checked before the size, so an
  // unaccepted or orphaned extension never reports an error.
  if (!bytes) return 0;
  // A negative result reports a failure when the room offered is smaller than the three bytes.
  if (size < kPlayoutDelaySize) return -1;
  std::copy_n(bytes->begin(), kPlayoutDelaySize, data);
  return static_cast<gssize>(kPlayoutDelaySize);
}

// Received extensions are not interpreted; success is returned without reading the data.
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
  // GObject zero-fills the instance rather than constructing it, so the atomic is built in place
  // before any use.
  new (&self->owner) std::atomic<const PlayoutDelayExtension*>(nullptr);
}

}  // namespace

PlayoutDelayExtension::PlayoutDelayExtension(GstElement* payloader, unsigned id, PlayoutDelays delays)
    : delays_(delays) {
  auto* element = static_cast<PlayoutDelayElement*>(g_object_new(playout_delay_element_get_type(), nullptr));
  if (!element) return;
  gst_object_ref_sink(element);
  // Set before "add-extension", so the payloader's first write can already ask this object.
  element->owner = this;
  gst_rtp_header_extension_set_id(GST_RTP_HEADER_EXTENSION(element), id);
  g_signal_emit_by_name(payloader, "add-extension", element);
  // Stored only when g_object_new gave an element; otherwise extension_ stays null and added()
  // reports false.
  extension_ = GST_RTP_HEADER_EXTENSION(element);
}

PlayoutDelayExtension::~PlayoutDelayExtension() {
  if (!extension_) return;
  // Cleared before the unref, because the payloader may hold its own reference and call write
  // later.
  reinterpret_cast<PlayoutDelayElement*>(extension_)->owner = nullptr;
  gst_object_unref(extension_);
}

std::optional<std::array<std::uint8_t, 3>> PlayoutDelayExtension::bytes() const {
  if (!accepted_) return std::nullopt;
  const auto last = last_sound_.load();
  std::optional<std::chrono::steady_clock::time_point> last_sound;
  // last_sound_ holds steady-clock ticks; 0 means no sound yet, and the delay is then computed
  // with no last sound.
  if (last != 0)
    last_sound = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last));
  return playout_delay_bytes(current_playout_delay(delays_, last_sound, std::chrono::steady_clock::now()));
}

}  // namespace cvx::rtc
