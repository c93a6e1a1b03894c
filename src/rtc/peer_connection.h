#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/failure.h"
#include "rtc/ice_servers.h"
#include "rtc/nack_responder.h"
#include "rtc/peer.h"
#include "rtc/sample_times.h"
#include "rtc/ssrc.h"
#include "rtc/stream_timing.h"

namespace cvx::rtc {

inline constexpr std::string_view kStreamId = "corvalumetrix";
inline constexpr std::uint32_t kVideoPayloadType = 102;
inline constexpr std::uint32_t kAudioPayloadType = 111;
inline constexpr std::string_view kH264Fmtp =
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
inline constexpr std::string_view kOpusFmtp =
    "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=128000";

// Encoded bytes shared by every peer's sample without copying.
class SampleData;
std::shared_ptr<SampleData> make_sample_data(std::vector<std::uint8_t> bytes);

// One track's sending end. Each track is written by one writer at a time.
class SampleTrack {
 public:
  virtual ~SampleTrack() = default;
  // Stamps the sample with this track's next time stamp and hands it on. `instant`: when the
  // sample came to be (captured, or received by the writer: the connection's sample clock).
  virtual core::Result<void> write_sample(const std::shared_ptr<SampleData>& data,
                                          std::chrono::nanoseconds duration,
                                          std::chrono::steady_clock::time_point instant) = 0;
};

struct PeerConnectionConfig {
  std::vector<RtcIceServer> ice_servers;
  SsrcPair ssrcs;
  bool loopback_only = false;        // tests: ICE on 127.0.0.1 only
  bool answer_nacks = true;          // resend the video packets a viewer's NACK names
  bool drop_repeated_events = true;  // false: every track switch sends its segment and TOS down again
  SampleTiming video_timing = SampleTiming::Instants;
  SampleClock sample_clock = SampleClock::Capture;
  // Written on the video once the viewer's answer accepts it; none: the viewer holds frames for
  // its own delay target.
  std::optional<PlayoutDelays> playout_delay = kPlayoutDelays;
};

// Called on the stack's own threads: each only posts work.
struct PeerConnectionEvents {
  std::function<void(std::string candidate)> local_candidate;
  std::function<void(GatheringState)> gathering_state;
  std::function<void(ConnectionState)> connection_state;
  std::function<void()> keyframe_request;
};

// One connection: its own pipeline, transport and pair of tracks.
class PeerConnection {
 public:
  static core::Result<std::shared_ptr<PeerConnection>> create(boost::asio::any_io_executor executor,
                                                              const PeerConnectionConfig& config,
                                                              PeerConnectionEvents events);
  virtual ~PeerConnection() = default;

  virtual std::shared_ptr<SampleTrack> video_track() = 0;
  virtual std::shared_ptr<SampleTrack> audio_track() = 0;
  // Starts the media, creates the offer and sets it as the local description; the offer's SDP.
  virtual boost::asio::awaitable<core::Result<std::string>> create_offer_and_set_local() = 0;
  // The local description now, with the candidates gathered so far.
  virtual std::optional<std::string> local_description() = 0;
  virtual boost::asio::awaitable<core::Result<void>> set_remote_answer(std::string sdp) = 0;
  virtual void add_ice_candidate(unsigned mline_index, const std::string& candidate) = 0;
  // Pipeline down, handlers disconnected; no event is delivered afterwards. Idempotent.
  virtual void close() = 0;
  // What the viewer's NACKs made the video track send again, so far.
  virtual NackCounts nack_counts() { return {}; }
};

// What the NACKs of every connection of this process have made it send again (for benchmarks).
NackCounts nack_counts_in_process();

// The SDP the remote side receives: tracks named "video" and "audio" in stream "corvalumetrix".
std::string sdp_to_send(std::string_view sdp);

// The m-line index a remote candidate belongs to: its index, else its mid "0"/"1", else 0.
unsigned candidate_mline_index(const signaling::IceCandidate& candidate);

}  // namespace cvx::rtc
