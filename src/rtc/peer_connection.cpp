#include "rtc/peer_connection.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <mutex>
#include <span>
#include <utility>

#include "core/channel_asio.h"
#include "platform/media_plugins.h"
#include "rtc/keyframe_requests.h"
#include "rtc/nack_responder.h"
#include "rtc/peer_connection_funnel.h"
#include "rtc/peer_connection_playout_delay.h"
#include "rtc/sdp_extensions.h"
#include "rtc/sdp_track_ids.h"

namespace cvx::rtc {
namespace asio = boost::asio;
using core::Result;

namespace {

// gst_init once per process, then the plugins the program carries itself. Streaming threads come
// from GLib's shared pool, which keeps a finished one waiting 15 s for more work (still named after
// its last element): none is kept, so the threads of a closed pipeline end with it (after their own
// half-second wait in the pool).
void ensure_gst_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    g_thread_pool_set_max_unused_threads(0);
    platform::register_media_plugins();
  });
}

// Offers the sdes:mid, sdes:rtp-stream-id and sdes:repaired-rtp-stream-id header extensions on a
// payloader (the mid one writes `mid`); extensions GStreamer lacks are left out.
void add_header_extensions(GstElement* payloader, const char* mid) {
  static constexpr const char* kUris[] = {
      "urn:ietf:params:rtp-hdrext:sdes:mid",
      "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
      "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
  };
  for (guint i = 0; i < G_N_ELEMENTS(kUris); ++i) {
    GstRTPHeaderExtension* extension = gst_rtp_header_extension_create_from_uri(kUris[i]);
    if (!extension) continue;
    gst_rtp_header_extension_set_id(extension, i + 1);  // the ids the codec preferences name
    if (i == 0 && g_object_class_find_property(G_OBJECT_GET_CLASS(extension), "mid")) {
      g_object_set(extension, "mid", mid, nullptr);
    }
    g_signal_emit_by_name(payloader, "add-extension", extension);
    gst_object_unref(extension);
  }
}

}  // namespace

// ---- shared sample bytes -------------------------------------------------------------------

class SampleData {
 public:
  explicit SampleData(GstMemory* memory) : memory_(memory) {}
  ~SampleData() { gst_memory_unref(memory_); }
  SampleData(const SampleData&) = delete;
  SampleData& operator=(const SampleData&) = delete;
  GstMemory* memory() const { return memory_; }

 private:
  GstMemory* memory_;
};

std::shared_ptr<SampleData> make_sample_data(std::vector<std::uint8_t> bytes) {
  ensure_gst_initialized();
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GstMemory* memory =
      gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, owned->data(), owned->size(), 0, owned->size(), owned,
                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  return std::make_shared<SampleData>(memory);
}

namespace {

// ---- tracks --------------------------------------------------------------------------------

// A track pushes its samples straight into its payloader from the writer's thread: no source
// element and no queue, so a sample costs no thread hand-off per peer (the writers only write
// to connected peers, whose pipelines no longer hold data back).
class PadTrack final : public SampleTrack {
 public:
  // `written`: told of each sample handed on.
  PadTrack(GstElement* pipeline, GstPad* pad, std::shared_ptr<RunningClock> clock, SampleTiming timing,
           std::function<void()> written = {})
      : pipeline_(pipeline),
        pad_(pad),
        clock_(std::move(clock)),
        times_(timing),
        written_(std::move(written)) {
    gst_object_ref(pipeline_);
    gst_object_ref(pad_);
  }
  ~PadTrack() override {
    gst_object_unref(pad_);
    gst_object_unref(pipeline_);
  }

  Result<void> write_sample(const std::shared_ptr<SampleData>& data, std::chrono::nanoseconds duration,
                            std::chrono::steady_clock::time_point instant) override {
    if (!data) return core::fail("amostra vazia");
    const auto at = clock_->running_time(instant, [&]() -> std::optional<std::chrono::nanoseconds> {
      GstClock* clock = gst_element_get_clock(pipeline_);
      if (!clock) return std::nullopt;
      const GstClockTime now = gst_clock_get_time(clock);
      gst_object_unref(clock);
      const GstClockTime base = gst_element_get_base_time(pipeline_);
      return std::chrono::nanoseconds(now > base ? static_cast<std::int64_t>(now - base) : 0);
    });
    if (!at) return core::fail("pipeline sem relógio");
    const auto stamp = times_.next(*at, duration);
    if (!stamp) return {};  // left out: it would play too far from its picture
    const auto pts = static_cast<GstClockTime>(stamp->count());
    GstBuffer* buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, gst_memory_ref(data->memory()));
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count());
    const GstFlowReturn flow = gst_pad_push(pad_, buffer);
    if (flow != GST_FLOW_OK) return core::fail(fmt::format("envio da amostra: {}", gst_flow_get_name(flow)));
    if (written_) written_();
    return {};
  }

 private:
  GstElement* pipeline_;
  GstPad* pad_;
  std::shared_ptr<RunningClock> clock_;
  SampleTimes times_;
  std::function<void()> written_;
};

// A source pad of no element, linked to `payloader` and primed with the stream's sticky events;
// they reach the payloader with the first sample once the pipeline runs.
GstPad* make_track_pad(GstElement* payloader, const char* stream, GstCaps* caps) {
  GstPad* pad = gst_pad_new(stream, GST_PAD_SRC);
  gst_object_ref_sink(pad);
  GstPad* sink = gst_element_get_static_pad(payloader, "sink");
  const bool linked = sink && gst_pad_link(pad, sink) == GST_PAD_LINK_OK;
  if (sink) gst_object_unref(sink);
  if (!linked) {
    gst_object_unref(pad);
    return nullptr;
  }
  gst_pad_set_active(pad, TRUE);
  gchar* id = gst_pad_create_stream_id(pad, payloader, stream);
  gst_pad_push_event(pad, gst_event_new_stream_start(id));
  g_free(id);
  gst_pad_push_event(pad, gst_event_new_caps(caps));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(pad, gst_event_new_segment(&segment));
  return pad;
}

// ---- retransmissions -----------------------------------------------------------------------

// What every connection of this process answered, for the benchmarks.
std::atomic<std::uint64_t> resent_in_process{0};
std::atomic<std::uint64_t> unknown_in_process{0};
std::atomic<std::uint64_t> over_limit_in_process{0};

// One reference to a sent RTP packet.
class BufferRef {
 public:
  explicit BufferRef(GstBuffer* buffer) : buffer_(gst_buffer_ref(buffer)) {}
  BufferRef(const BufferRef& o) : buffer_(gst_buffer_ref(o.buffer_)) {}
  BufferRef& operator=(const BufferRef& o) {
    BufferRef copy(o);
    std::swap(buffer_, copy.buffer_);
    return *this;
  }
  ~BufferRef() { gst_buffer_unref(buffer_); }
  GstBuffer* get() const { return buffer_; }

 private:
  GstBuffer* buffer_;
};

// The video packets as the payloader made them, before webrtcbin's SRTP protects them; a NACK
// sends them again unchanged (same SSRC, sequence number and bytes) into webrtcbin's video sink,
// so each is protected afresh (srtpenc's allow-repeat-tx).
class VideoRetransmitter {
 public:
  explicit VideoRetransmitter(GstPad* webrtc_sink) : sink_(GST_PAD(gst_object_ref(webrtc_sink))) {}
  ~VideoRetransmitter() { gst_object_unref(sink_); }
  VideoRetransmitter(const VideoRetransmitter&) = delete;
  VideoRetransmitter& operator=(const VideoRetransmitter&) = delete;

  // On the writer's thread, for every packet the payloader pushes.
  void remember(GstBuffer* buffer, std::chrono::steady_clock::time_point now) {
    std::uint8_t bytes[4];
    if (gst_buffer_extract(buffer, 0, bytes, 4) != 4 || (bytes[0] >> 6) != 2) return;
    const auto sequence_number = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    std::lock_guard lock(mutex_);
    responder_.remember(sequence_number, BufferRef(buffer), now);
  }

  // On the live's runtime. The sink pad's stream lock orders the resends with the writer's pushes.
  void answer(const std::vector<std::uint16_t>& sequence_numbers) {
    std::vector<BufferRef> packets;
    {
      std::lock_guard lock(mutex_);
      const NackCounts before = responder_.counts();
      packets = responder_.answer(sequence_numbers, std::chrono::steady_clock::now());
      const NackCounts& after = responder_.counts();
      resent_in_process += after.resent - before.resent;
      unknown_in_process += after.unknown - before.unknown;
      over_limit_in_process += after.over_limit - before.over_limit;
    }
    if (packets.empty()) return;
    GstBufferList* list = gst_buffer_list_new_sized(static_cast<guint>(packets.size()));
    for (const BufferRef& packet : packets) gst_buffer_list_add(list, gst_buffer_ref(packet.get()));
    (void)gst_pad_chain_list(sink_, list);
  }

  NackCounts counts() {
    std::lock_guard lock(mutex_);
    return responder_.counts();
  }

 private:
  std::mutex mutex_;
  NackResponder<BufferRef> responder_;
  GstPad* sink_;
};

GstPadProbeReturn remember_sent_packets(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& retransmitter = **static_cast<std::shared_ptr<VideoRetransmitter>*>(data);
  const auto now = std::chrono::steady_clock::now();
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    retransmitter.remember(GST_PAD_PROBE_INFO_BUFFER(info), now);
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0, n = gst_buffer_list_length(list); i < n; ++i) {
      retransmitter.remember(gst_buffer_list_get(list, i), now);
    }
  }
  return GST_PAD_PROBE_OK;
}

// ---- promises ------------------------------------------------------------------------------

// A promise's reply as a structure copy (null when none); the "error" field is checked by callers.
struct PromiseReply {
  bool replied = false;
  GstStructure* reply = nullptr;  // may be null even when replied
  PromiseReply() = default;
  PromiseReply(bool r, GstStructure* s) : replied(r), reply(s) {}
  PromiseReply(PromiseReply&& o) noexcept : replied(o.replied), reply(std::exchange(o.reply, nullptr)) {}
  PromiseReply& operator=(PromiseReply&& o) noexcept {
    std::swap(replied, o.replied);
    std::swap(reply, o.reply);
    return *this;
  }
  ~PromiseReply() {
    if (reply) gst_structure_free(reply);
  }
};

// A GstPromise whose reply reaches an awaiting task; the promise's change callback only sends.
struct PromiseBridge {
  GstPromise* promise = nullptr;
  core::Receiver<PromiseReply> receiver;

  PromiseBridge() {
    auto [sender, rx] = core::make_bounded_channel<PromiseReply>(1);
    receiver = std::move(rx);
    auto* owned = new core::BoundedSender<PromiseReply>(std::move(sender));
    promise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer user_data) {
          auto* tx = static_cast<core::BoundedSender<PromiseReply>*>(user_data);
          const bool replied = gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED;
          const GstStructure* reply = replied ? gst_promise_get_reply(p) : nullptr;
          (void)tx->try_send(PromiseReply(replied, reply ? gst_structure_copy(reply) : nullptr));
        },
        owned, [](gpointer user_data) { delete static_cast<core::BoundedSender<PromiseReply>*>(user_data); });
  }
  ~PromiseBridge() {
    if (promise) gst_promise_unref(promise);
  }
  PromiseBridge(const PromiseBridge&) = delete;
  PromiseBridge& operator=(const PromiseBridge&) = delete;

  // The reply; a promise dropped without reply (pipeline gone) reads as "no reply".
  asio::awaitable<PromiseReply> reply() {
    gst_promise_unref(std::exchange(promise, nullptr));
    auto r = co_await core::receive(receiver);
    co_return r ? std::move(*r) : PromiseReply{};
  }
};

std::optional<std::string> reply_error(const PromiseReply& r, std::string_view what) {
  if (!r.replied) return fmt::format("{}: sem resposta", what);
  if (r.reply && gst_structure_has_field(r.reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(r.reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error && error->message ? error->message : "erro";
    if (error) g_error_free(error);
    return text;
  }
  return std::nullopt;
}

std::string description_text(const GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

ConnectionState to_connection_state(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return ConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return ConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return ConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return ConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return ConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return ConnectionState::Closed;
  }
  return ConnectionState::Unspecified;
}

GatheringState to_gathering_state(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return GatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return GatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return GatheringState::Complete;
  }
  return GatheringState::New;
}

// What the elements webrtcbin makes are set to.
struct ChildSettings {
  // The sender reports map the RTP time of the samples' stamps (their capture) to the wall clock,
  // not that of the moment they are sent, and go every second, so the viewer's lip sync starts soon.
  bool reports_on_stamps = true;
  // rtpfunnel passes on a segment or TOS update only where it changes what is in place.
  bool drop_repeated_events = true;
};

// Shared with the signal handlers; freed by GLib once every handler is disconnected.
struct CallbackContext {
  PeerConnectionEvents events;
  std::atomic<bool> closed{false};
  asio::any_io_executor executor;
  std::uint32_t video_ssrc = 0;
  std::shared_ptr<VideoRetransmitter> retransmitter;
  ChildSettings children;
};

// The header extensions the payloaders write, under the ids add_header_extensions gives them.
constexpr std::string_view kExtmapFields =
    "extmap-1=(string)urn:ietf:params:rtp-hdrext:sdes:mid,"
    "extmap-2=(string)urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id,"
    "extmap-3=(string)urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";

// The video's own extension, after those of both tracks.
constexpr unsigned kPlayoutDelayId = 4;

GstCaps* video_codec_preferences(std::uint32_t ssrc, bool playout_delay_offered) {
  const std::string playout_delay =
      playout_delay_offered ? fmt::format(",extmap-{}=(string){}", kPlayoutDelayId, kPlayoutDelayUri) : "";
  return gst_caps_from_string(fmt::format("application/x-rtp,media=(string)video,encoding-name=(string)H264,"
                                          "payload=(int)102,clock-rate=(int)90000,a-mid=(string)0,"
                                          "level-asymmetry-allowed=(string)1,packetization-mode=(string)1,"
                                          "profile-level-id=(string)42e01f,ssrc=(uint){},"
                                          "rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true,{}{}",
                                          ssrc, kExtmapFields, playout_delay)
                                  .c_str());
}

GstCaps* audio_codec_preferences(std::uint32_t ssrc) {
  return gst_caps_from_string(fmt::format("application/x-rtp,media=(string)audio,encoding-name=(string)OPUS,"
                                          "payload=(int)111,clock-rate=(int)48000,encoding-params=(string)2,"
                                          "a-mid=(string)1,minptime=(string)10,useinbandfec=(string)1,"
                                          "stereo=(string)1,sprop-stereo=(string)1,"
                                          "maxaveragebitrate=(string)128000,ssrc=(uint){},{}",
                                          ssrc, kExtmapFields)
                                  .c_str());
}

// Resent packets keep their sequence numbers: the SRTP encoder must protect a number again (the
// bytes are the same, so nothing leaks), and remember every number still in the history.
constexpr guint kReplayWindow = 8192;
static_assert(kReplayWindow >= NackLimits{}.max_history_packets);

void configure_child(GstElement* element, const ChildSettings& settings) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory) return;
  const std::string_view name = GST_OBJECT_NAME(factory);
  if (name == "clocksync") {
    g_object_set(element, "sync", FALSE, nullptr);
  } else if (name == "rtpfunnel") {
    if (!settings.drop_repeated_events) return;
    if (GstPad* src = gst_element_get_static_pad(element, "src")) {
      drop_repeated_switch_events(src);
      gst_object_unref(src);
    }
  } else if (name == "rtpbin") {
    g_object_set(element, "rtcp-sync-send-time", settings.reports_on_stamps ? FALSE : TRUE, nullptr);
  } else if (name == "srtpenc") {
    g_object_set(element, "allow-repeat-tx", TRUE, nullptr);
    GParamSpec* window = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "replay-window-size");
    if (window && G_IS_PARAM_SPEC_UINT(window)) {
      g_object_set(element, "replay-window-size", std::min(kReplayWindow, G_PARAM_SPEC_UINT(window)->maximum),
                   nullptr);
    }
  }
}

class GstPeerConnection final : public PeerConnection,
                                public std::enable_shared_from_this<GstPeerConnection> {
 public:
  GstPeerConnection(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~GstPeerConnection() override {
    close();
    if (payloader_src_) gst_object_unref(payloader_src_);
    if (pipeline_) gst_object_unref(pipeline_);
  }

  Result<void> build(const PeerConnectionConfig& config, PeerConnectionEvents events);

  std::shared_ptr<SampleTrack> video_track() override { return video_track_; }
  std::shared_ptr<SampleTrack> audio_track() override { return audio_track_; }
  asio::awaitable<Result<std::string>> create_offer_and_set_local() override;
  std::optional<std::string> local_description() override;
  asio::awaitable<Result<void>> set_remote_answer(std::string sdp) override;
  void add_ice_candidate(unsigned mline_index, const std::string& candidate) override;
  void close() override;
  NackCounts nack_counts() override { return retransmitter_ ? retransmitter_->counts() : NackCounts{}; }

 private:
  void connect(gpointer instance, const char* signal, GCallback callback);
  void watch_sent_video(GstPad* payloader_src, GstPad* webrtc_sink);
  void watch_rtcp();

  asio::any_io_executor executor_;
  std::mutex close_mutex_;  // held through the whole of close()
  std::mutex mutex_;        // guards the handler list and `closed_`
  bool closed_ = false;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;  // owned by the pipeline
  std::shared_ptr<CallbackContext> context_;
  std::vector<std::pair<GObject*, gulong>> handlers_;
  std::shared_ptr<PadTrack> video_track_;
  std::shared_ptr<PadTrack> audio_track_;
  std::shared_ptr<VideoRetransmitter> retransmitter_;
  GstPad* payloader_src_ = nullptr;  // the video payloader's, watched by the history probe
  gulong history_probe_ = 0;
  std::shared_ptr<PlayoutDelayExtension> playout_delay_;  // shared with the sound track
};

void GstPeerConnection::connect(gpointer instance, const char* signal, GCallback callback) {
  // Each closure holds a share of the context; GLib frees it with the closure.
  auto* share = new std::shared_ptr<CallbackContext>(context_);
  const gulong id = g_signal_connect_data(
      instance, signal, callback, share,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<CallbackContext>*>(data); },
      GConnectFlags(0));
  g_object_ref(instance);
  handlers_.emplace_back(G_OBJECT(instance), id);
}

// Keeps what the video payloader sends, for the viewer's NACKs; audio is never sent again.
void GstPeerConnection::watch_sent_video(GstPad* payloader_src, GstPad* webrtc_sink) {
  retransmitter_ = std::make_shared<VideoRetransmitter>(webrtc_sink);
  context_->retransmitter = retransmitter_;
  payloader_src_ = GST_PAD(gst_object_ref(payloader_src));
  history_probe_ = gst_pad_add_probe(
      payloader_src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      remember_sent_packets, new std::shared_ptr<VideoRetransmitter>(retransmitter_),
      [](gpointer data) { delete static_cast<std::shared_ptr<VideoRetransmitter>*>(data); });
}

CallbackContext* context_of(gpointer data) {
  return static_cast<std::shared_ptr<CallbackContext>*>(data)->get();
}

Result<void> GstPeerConnection::build(const PeerConnectionConfig& config, PeerConnectionEvents events) {
  auto make = [](const char* factory) -> GstElement* { return gst_element_factory_make(factory, nullptr); };
  pipeline_ = gst_pipeline_new(nullptr);
  gst_object_ref_sink(pipeline_);
  webrtc_ = make("webrtcbin");
  GstElement* vpay = make("rtph264pay");
  GstElement* apay = make("rtpopuspay");
  for (GstElement* e : {webrtc_, vpay, apay}) {
    if (!e) {
      for (GstElement* other : {webrtc_, vpay, apay}) {
        if (other) gst_object_unref(gst_object_ref_sink(other));
      }
      webrtc_ = nullptr;
      return core::fail("elemento GStreamer ausente (webrtcbin, rtph264pay ou rtpopuspay)");
    }
  }
  gst_bin_add_many(GST_BIN(pipeline_), webrtc_, vpay, apay, nullptr);

  // Drop bus messages: nobody runs a main loop for them, and errors surface through the calls.
  // A handler that drops owns the message: each one left unfreed would keep its source element
  // (and so the whole webrtcbin with its ICE thread and sockets) alive after the pipeline is gone.
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* message, gpointer) {
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      nullptr, nullptr);
  gst_object_unref(bus);

  gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");
  const WebrtcbinIce ice = to_webrtcbin_ice(config.ice_servers);
  if (ice.stun_server) g_object_set(webrtc_, "stun-server", ice.stun_server->c_str(), nullptr);
  for (const std::string& turn : ice.turn_servers) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
  }
  GstWebRTCICE* agent = nullptr;
  g_object_get(webrtc_, "ice-agent", &agent, nullptr);
  if (agent) {
    g_object_set(agent, "ice-tcp", FALSE, nullptr);
    if (config.loopback_only) {
      gboolean added = FALSE;
      g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
    }
    gst_object_unref(agent);
  }

  g_object_set(vpay, "pt", guint{kVideoPayloadType}, "ssrc", guint{config.ssrcs.video}, "config-interval", -1,
               nullptr);
  gst_util_set_object_arg(G_OBJECT(vpay), "aggregate-mode", "zero-latency");
  g_object_set(apay, "pt", guint{kAudioPayloadType}, "ssrc", guint{config.ssrcs.audio}, nullptr);
  add_header_extensions(vpay, "0");
  add_header_extensions(apay, "1");
  if (config.playout_delay) {
    playout_delay_ = std::make_shared<PlayoutDelayExtension>(vpay, kPlayoutDelayId, *config.playout_delay);
    if (!playout_delay_->added()) return core::fail("extensão de atraso de exibição do vídeo");
  }

  GstCaps* vcaps = gst_caps_from_string(
      "video/x-h264,stream-format=(string)byte-stream,alignment=(string)au,"
      "profile=(string)constrained-baseline,level=(string)3.1");
  GstCaps* acaps = gst_caps_from_string("audio/x-opus,channel-mapping-family=(int)0,channels=(int)2");
  GstPad* vpad = make_track_pad(vpay, "video", vcaps);
  GstPad* apad = make_track_pad(apay, "audio", acaps);
  gst_caps_unref(vcaps);
  gst_caps_unref(acaps);
  const bool capture_clock = config.sample_clock == SampleClock::Capture;
  auto clock = std::make_shared<RunningClock>();
  if (vpad) {
    video_track_ = std::make_shared<PadTrack>(pipeline_, vpad, clock, config.video_timing);
    gst_object_unref(vpad);
  }
  if (apad) {
    // Sound keeps an even time line: stamps that follow each packet's instant closely would squeeze
    // and stretch with the bursts the packets come in, and make the viewer conceal.
    std::function<void()> written;
    if (playout_delay_) {
      written = [delay = playout_delay_] { delay->sound_sent(std::chrono::steady_clock::now()); };
    }
    audio_track_ = std::make_shared<PadTrack>(pipeline_, apad, clock,
                                              capture_clock ? SampleTiming::Steady : SampleTiming::Durations,
                                              std::move(written));
    gst_object_unref(apad);
  }
  if (!video_track_ || !audio_track_) return core::fail("ligar os elementos da conexão");

  context_ = std::make_shared<CallbackContext>();
  context_->events = std::move(events);
  context_->executor = executor_;
  context_->video_ssrc = config.ssrcs.video;
  context_->children.reports_on_stamps = capture_clock;
  context_->children.drop_repeated_events = config.drop_repeated_events;

  GstCaps* preferences[] = {video_codec_preferences(config.ssrcs.video, config.playout_delay.has_value()),
                            audio_codec_preferences(config.ssrcs.audio)};
  GstElement* payloaders[] = {vpay, apay};
  bool linked = true;
  for (int i = 0; i < 2; ++i) {
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    GstPad* src = gst_element_get_static_pad(payloaders[i], "src");
    linked = linked && sink && src && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    if (linked && i == 0 && config.answer_nacks) watch_sent_video(src, sink);
    if (sink) {
      GstWebRTCRTPTransceiver* transceiver = nullptr;
      g_object_get(sink, "transceiver", &transceiver, nullptr);
      if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", preferences[i], nullptr);
        gst_object_unref(transceiver);
      }
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid")) {
        g_object_set(sink, "msid", std::string(kStreamId).c_str(), nullptr);
      }
      gst_object_unref(sink);
    }
    if (src) gst_object_unref(src);
    gst_caps_unref(preferences[i]);
  }
  if (!linked) return core::fail("ligar as faixas ao webrtcbin");

  // webrtcbin holds each track's buffers until their time stamps (clocksync); the samples arrive in
  // real time already, and the wait would hold the writer's thread, so every peer, for it.
  GstIterator* children = gst_bin_iterate_recurse(GST_BIN(webrtc_));
  gst_iterator_foreach(
      children,
      [](const GValue* item, gpointer settings) {
        configure_child(GST_ELEMENT(g_value_get_object(item)), *static_cast<const ChildSettings*>(settings));
      },
      &context_->children);
  gst_iterator_free(children);

  connect(webrtc_, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint, gchar* candidate, gpointer data) {
            CallbackContext* c = context_of(data);
            if (c->closed || !c->events.local_candidate) return;
            std::string text = candidate ? candidate : "";
            if (text.starts_with("a=")) text.erase(0, 2);
            c->events.local_candidate(std::move(text));
          }));
  connect(webrtc_, "notify::ice-gathering-state",
          G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
            CallbackContext* c = context_of(data);
            if (c->closed || !c->events.gathering_state) return;
            GstWebRTCICEGatheringState state{};
            g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
            c->events.gathering_state(to_gathering_state(state));
          }));
  connect(webrtc_, "notify::connection-state",
          G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
            CallbackContext* c = context_of(data);
            if (c->closed || !c->events.connection_state) return;
            GstWebRTCPeerConnectionState state{};
            g_object_get(webrtc, "connection-state", &state, nullptr);
            c->events.connection_state(to_connection_state(state));
          }));
  // libnice looks for UPnP routers (SSDP multicast) unless told not to; its agent appears with
  // the transport elements, before gathering starts.
  connect(webrtc_, "deep-element-added",
          G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
            configure_child(element, context_of(data)->children);
            if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), "agent")) return;
            GObject* nice_agent = nullptr;
            g_object_get(element, "agent", &nice_agent, nullptr);
            if (!nice_agent) return;
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(nice_agent), "upnp")) {
              g_object_set(nice_agent, "upnp", FALSE, nullptr);
            }
            g_object_unref(nice_agent);
          }));

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return core::fail("iniciar o pipeline da conexão");
  }
  return {};
}

asio::awaitable<Result<std::string>> GstPeerConnection::create_offer_and_set_local() {
  // The codec preferences carry ssrc and msid: the offer need not wait for the tracks' caps,
  // which arrive only with the first sample.
  PromiseBridge offer_promise;
  g_signal_emit_by_name(webrtc_, "create-offer", nullptr, offer_promise.promise);
  PromiseReply offer_reply = co_await offer_promise.reply();
  if (auto e = reply_error(offer_reply, "criar a oferta")) co_return core::fail(*e);
  GstWebRTCSessionDescription* offer = nullptr;
  if (offer_reply.reply)
    gst_structure_get(offer_reply.reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  if (!offer) co_return core::fail("criar a oferta: resposta sem oferta");
  std::string text = description_text(offer);

  PromiseBridge local_promise;
  g_signal_emit_by_name(webrtc_, "set-local-description", offer, local_promise.promise);
  gst_webrtc_session_description_free(offer);
  PromiseReply local_reply = co_await local_promise.reply();
  if (auto e = reply_error(local_reply, "definir a descrição local")) co_return core::fail(*e);
  watch_rtcp();
  co_return text;
}

// The internal RTP session exists only once the local description is set.
void GstPeerConnection::watch_rtcp() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
  if (!rtpbin) return;
  GObject* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
  gst_object_unref(rtpbin);
  if (!session) return;
  // Every 5 s by default, and a viewer lines the picture up with the sound only from its second
  // report of each on.
  if (context_->children.reports_on_stamps &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(session), "rtcp-min-interval")) {
    g_object_set(session, "rtcp-min-interval", guint64{GST_SECOND}, nullptr);
  }
  connect(session, "on-receiving-rtcp", G_CALLBACK(+[](GObject*, GstBuffer* buffer, gpointer data) {
            CallbackContext* c = context_of(data);
            if (c->closed) return;
            GstMapInfo map;
            if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
            const std::span<const std::uint8_t> compound(map.data, map.size);
            const bool wanted = !collect_keyframe_requests(compound).empty();
            std::vector<std::uint16_t> nacked = collect_nacked_sequence_numbers(compound, c->video_ssrc);
            gst_buffer_unmap(buffer, &map);
            if (wanted && c->events.keyframe_request) c->events.keyframe_request();
            // Sent from the runtime: the resend waits for the writer's push to webrtcbin to finish.
            if (!nacked.empty() && c->retransmitter) {
              asio::post(c->executor, [retransmitter = c->retransmitter, nacked = std::move(nacked)] {
                retransmitter->answer(nacked);
              });
            }
          }));
  g_object_unref(session);
}

std::optional<std::string> GstPeerConnection::local_description() {
  GstWebRTCSessionDescription* description = nullptr;
  g_object_get(webrtc_, "local-description", &description, nullptr);
  if (!description) return std::nullopt;
  std::string text = description_text(description);
  gst_webrtc_session_description_free(description);
  return text;
}

asio::awaitable<Result<void>> GstPeerConnection::set_remote_answer(std::string sdp) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) {
    co_return core::fail("SDP da resposta ilegível");
  }
  if (gst_sdp_message_medias_len(message) == 0) {
    gst_sdp_message_free(message);
    co_return core::fail("SDP da resposta sem mídia");
  }
  GstWebRTCSessionDescription* answer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  PromiseBridge promise;
  g_signal_emit_by_name(webrtc_, "set-remote-description", answer, promise.promise);
  gst_webrtc_session_description_free(answer);
  PromiseReply reply = co_await promise.reply();
  if (auto e = reply_error(reply, "definir a descrição remota")) co_return core::fail(*e);
  if (playout_delay_ && maps_header_extension(sdp, "video", kPlayoutDelayUri)) playout_delay_->accept();
  co_return Result<void>{};
}

void GstPeerConnection::add_ice_candidate(unsigned mline_index, const std::string& candidate) {
  if (candidate.empty()) return;
  std::lock_guard lock(mutex_);
  if (closed_) return;
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline_index, candidate.c_str());
}

void GstPeerConnection::close() {
  // A second caller waits until the first has brought the pipeline down.
  std::lock_guard close_lock(close_mutex_);
  std::vector<std::pair<GObject*, gulong>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    handlers.swap(handlers_);
  }
  if (context_) context_->closed = true;
  if (history_probe_) gst_pad_remove_probe(payloader_src_, std::exchange(history_probe_, 0));
  for (auto [instance, id] : handlers) {
    if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
    g_object_unref(instance);
  }
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
}

}  // namespace

core::Result<std::shared_ptr<PeerConnection>> PeerConnection::create(asio::any_io_executor executor,
                                                                     const PeerConnectionConfig& config,
                                                                     PeerConnectionEvents events) {
  ensure_gst_initialized();
  auto connection = std::make_shared<GstPeerConnection>(std::move(executor));
  if (auto built = connection->build(config, std::move(events)); !built) {
    return std::unexpected(std::move(built.error()));
  }
  return connection;
}

NackCounts nack_counts_in_process() {
  return {resent_in_process.load(), unknown_in_process.load(), over_limit_in_process.load()};
}

std::string sdp_to_send(std::string_view sdp) {
  return rewrite_track_ids(sdp, kStreamId, {std::string("video"), std::string("audio")});
}

unsigned candidate_mline_index(const signaling::IceCandidate& candidate) {
  if (candidate.sdp_mline_index) return *candidate.sdp_mline_index;
  if (candidate.sdp_mid == "1") return 1;
  return 0;
}

}  // namespace cvx::rtc
