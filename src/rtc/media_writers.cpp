#include "rtc/media_writers.h"

#include <chrono>
#include <optional>

#include "core/channel_asio.h"
#include "rtc/peer_connection.h"

namespace cvx::rtc {
namespace asio = boost::asio;

namespace {

// The instant a sample is stamped with: its capture, or, for the stream as it was sent before,
// when the writer received it.
std::chrono::steady_clock::time_point sample_instant(const RtcHub& hub, platform::Clock::time_point captured,
                                                     std::chrono::steady_clock::time_point received) {
  return hub.options.sample_clock == SampleClock::Capture ? captured : received;
}

}  // namespace

asio::awaitable<void> run_video_writer(std::shared_ptr<RtcHub> hub,
                                       core::Receiver<media::EncodedVideoFrame> frames) {
  while (auto frame = co_await core::receive(frames)) {
    const auto instant = sample_instant(*hub, frame->captured, std::chrono::steady_clock::now());
    const auto data = make_sample_data(std::move(frame->bytes));
    const auto peers = collect_connected_peers(*hub);
    const auto duration = current_video_frame_duration(*hub);
    for (const auto& peer : peers) (void)peer->video_track->write_sample(data, duration, instant);
  }
}

asio::awaitable<void> run_audio_writer(std::shared_ptr<RtcHub> hub,
                                       core::Receiver<media::OpusPacket> packets) {
  while (auto packet = co_await core::receive(packets)) {
    const auto peers = collect_connected_peers(*hub);
    const auto instant = sample_instant(*hub, packet->captured, std::chrono::steady_clock::now());
    const auto data = make_sample_data(std::move(packet->bytes));
    for (const auto& peer : peers) (void)peer->audio_track->write_sample(data, kOpusPacketDuration, instant);
  }
}

}  // namespace cvx::rtc
