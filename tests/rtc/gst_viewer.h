#pragma once

// A viewer made of webrtcbin, in the test's own process: it answers a connection's offer, trickles
// its candidates back (loopback only, without UPnP) and keeps what it receives after SRTP: the
// RTP times and header extensions of the media, and the sender reports.

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "live_runtime.h"

#include "rtc/peer_connection.h"
#include "rtc/rtcp_packets.h"

namespace cvx::rtc::testing {

inline std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                                    bytes[at + 3]);
}

// One sender report: the wall-clock time (NTP, in seconds) of an RTP time of one stream.
struct SenderReport {
  std::uint32_t ssrc = 0;
  double ntp_seconds = 0;
  std::uint32_t rtp = 0;
};

// One received media packet: its RTP time and the data of its header extension `id` (one-byte
// form), if it carries one.
struct ReceivedPacket {
  std::uint32_t rtp = 0;
  std::optional<std::vector<std::uint8_t>> extension;
};

// The data of the one-byte header extension `id` of an RTP packet, if it has one.
inline std::optional<std::vector<std::uint8_t>> one_byte_extension(std::span<const std::uint8_t> packet,
                                                                   int id) {
  if (packet.size() < 12 || !(packet[0] & 0x10)) return std::nullopt;
  std::size_t at = 12 + 4 * std::size_t{packet[0] & 0x0Fu};
  if (packet.size() < at + 4 || packet[at] != 0xBE || packet[at + 1] != 0xDE) return std::nullopt;
  const std::size_t end =
      at + 4 + 4 * std::size_t{static_cast<unsigned>(packet[at + 2] << 8 | packet[at + 3])};
  for (at += 4; at < end && at < packet.size();) {
    if (packet[at] == 0) {  // padding
      ++at;
      continue;
    }
    const int element = packet[at] >> 4;
    const std::size_t length = (packet[at] & 0x0Fu) + 1;
    if (at + 1 + length > packet.size()) return std::nullopt;
    if (element == id)
      return std::vector<std::uint8_t>(packet.begin() + at + 1, packet.begin() + at + 1 + length);
    at += 1 + length;
  }
  return std::nullopt;
}

class GstViewer {
 public:
  // `extension_id`: the header extension whose data each received packet records.
  GstViewer(std::function<void(unsigned, std::string)> candidate, int extension_id)
      : candidate_(std::move(candidate)), extension_id_(extension_id) {
    pipeline_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline_);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");
    GstWebRTCICE* agent = nullptr;
    g_object_get(webrtc_, "ice-agent", &agent, nullptr);
    if (agent) {
      g_object_set(agent, "ice-tcp", FALSE, nullptr);
      gboolean added = FALSE;
      g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
      gst_object_unref(agent);
    }
    g_signal_connect(webrtc_, "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                       if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), "agent")) return;
                       GObject* nice = nullptr;
                       g_object_get(element, "agent", &nice, nullptr);
                       if (!nice) return;
                       if (g_object_class_find_property(G_OBJECT_GET_CLASS(nice), "upnp"))
                         g_object_set(nice, "upnp", FALSE, nullptr);
                       g_object_unref(nice);
                     }),
                     nullptr);
    g_signal_connect(webrtc_, "on-ice-candidate",
                     G_CALLBACK(+[](GstElement*, guint mline, gchar* text, gpointer self) {
                       std::string candidate = text ? text : "";
                       if (candidate.starts_with("a=")) candidate.erase(0, 2);
                       static_cast<GstViewer*>(self)->candidate_(mline, candidate);
                     }),
                     this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                       static_cast<GstViewer*>(self)->receive(pad);
                     }),
                     this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~GstViewer() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  GstViewer(const GstViewer&) = delete;
  GstViewer& operator=(const GstViewer&) = delete;

  // The answer's SDP text.
  std::string answer(const std::string& offer_sdp) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(offer_sdp.c_str(), &sdp);
    GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    describe("set-remote-description", offer);
    gst_webrtc_session_description_free(offer);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer,
                      nullptr);
    gst_promise_unref(promise);
    describe("set-local-description", answer);
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(answer);
    watch_reports();
    return out;
  }

  void add_candidate(unsigned mline, const std::string& candidate) {
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
  }

  std::vector<SenderReport> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<ReceivedPacket> packets(std::uint32_t ssrc) {
    std::lock_guard lock(mutex_);
    return packets_[ssrc];
  }

 private:
  void describe(const char* signal, GstWebRTCSessionDescription* description) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, signal, description, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
  }

  void receive(GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto& self = *static_cast<GstViewer*>(data);
          GstMapInfo map;
          if (!gst_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
          const std::span<const std::uint8_t> packet(map.data, map.size);
          if (packet.size() >= 12) {
            std::lock_guard lock(self.mutex_);
            self.packets_[read32(packet, 8)].push_back(
                {read32(packet, 4), one_byte_extension(packet, self.extension_id_)});
          }
          gst_buffer_unmap(GST_PAD_PROBE_INFO_BUFFER(info), &map);
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
  }

  void watch_reports() {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin) return;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
    gst_object_unref(rtpbin);
    if (!session) return;
    g_signal_connect(session, "on-receiving-rtcp",
                     G_CALLBACK(+[](GObject*, GstBuffer* buffer, gpointer data) {
                       auto& self = *static_cast<GstViewer*>(data);
                       GstMapInfo map;
                       if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
                       std::lock_guard lock(self.mutex_);
                       for (const auto& packet : split_rtcp_compound({map.data, map.size})) {
                         constexpr std::uint8_t kSenderReportType = 200;
                         if (packet.type != kSenderReportType || packet.bytes.size() < 20) continue;
                         const double ntp = read32(packet.bytes, 8) + read32(packet.bytes, 12) / 4294967296.0;
                         self.reports_.push_back({read32(packet.bytes, 4), ntp, read32(packet.bytes, 16)});
                       }
                       gst_buffer_unmap(buffer, &map);
                     }),
                     this);
    g_object_unref(session);
  }

  std::function<void(unsigned, std::string)> candidate_;
  int extension_id_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::mutex mutex_;
  std::vector<SenderReport> reports_;
  std::map<std::uint32_t, std::vector<ReceivedPacket>> packets_;
};

// A connection of the program's own and a GstViewer watching it, connected: offer, answer (which
// `edit_answer` may change before the connection applies it) and candidates both ways.
class ViewedConnection {
 public:
  ViewedConnection(LiveRuntime& runtime, PeerConnectionConfig config, int extension_id,
                   const std::function<std::string(std::string)>& edit_answer = {}) {
    PeerConnectionEvents events;
    events.local_candidate = [this](std::string candidate) {
      std::lock_guard lock(mutex_);
      if (viewer_) {
        viewer_->add_candidate(0, candidate);
      } else {
        early_.push_back(std::move(candidate));
      }
    };
    events.connection_state = [this](ConnectionState state) {
      if (state == ConnectionState::Connected)
        std::call_once(connected_once_, [this] { connected_.set_value(); });
    };
    auto created = PeerConnection::create(runtime.io.get_executor(), config, std::move(events));
    if (!created) {
      failure_ = created.error().with_causes();
      return;
    }
    connection_ = *created;
    auto offer = wait(runtime, connection_->create_offer_and_set_local());
    if (!offer) {
      failure_ = offer.error().with_causes();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      viewer_ = std::make_unique<GstViewer>(
          [this](unsigned mline, std::string candidate) {
            std::lock_guard answer_lock(answer_mutex_);
            // The viewer's candidates wait for its answer, as the program's own peers make them.
            if (!answered_) {
              waiting_.emplace_back(mline, std::move(candidate));
            } else {
              connection_->add_ice_candidate(mline, candidate);
            }
          },
          extension_id);
    }
    std::string answer = viewer_->answer(sdp_to_send(*offer));
    if (edit_answer) answer = edit_answer(std::move(answer));
    if (auto applied = wait(runtime, connection_->set_remote_answer(answer)); !applied) {
      failure_ = applied.error().with_causes();
      return;
    }
    {
      std::lock_guard lock(answer_mutex_);
      answered_ = true;
      for (const auto& [mline, candidate] : waiting_) connection_->add_ice_candidate(mline, candidate);
    }
    std::lock_guard lock(mutex_);
    for (const auto& candidate : early_) viewer_->add_candidate(0, candidate);
  }
  ~ViewedConnection() {
    if (connection_) connection_->close();
  }

  // Empty once connected; otherwise what went wrong.
  std::string wait_connected(std::chrono::seconds limit) {
    if (!failure_.empty()) return failure_;
    if (connected_.get_future().wait_for(limit) != std::future_status::ready)
      return "the viewer never connected";
    return {};
  }
  PeerConnection& connection() { return *connection_; }
  GstViewer& viewer() { return *viewer_; }

 private:
  template <typename T>
  static T wait(LiveRuntime& runtime, boost::asio::awaitable<T> task) {
    std::promise<T> done;
    boost::asio::co_spawn(runtime.io, std::move(task),
                          [&](std::exception_ptr, T result) { done.set_value(std::move(result)); });
    return done.get_future().get();
  }

  std::string failure_;
  std::shared_ptr<PeerConnection> connection_;
  std::mutex mutex_;  // the viewer, and the connection's candidates that came before it
  std::unique_ptr<GstViewer> viewer_;
  std::vector<std::string> early_;
  std::mutex answer_mutex_;
  bool answered_ = false;
  std::vector<std::pair<unsigned, std::string>> waiting_;
  std::promise<void> connected_;
  std::once_flag connected_once_;
};

}  // namespace cvx::rtc::testing
