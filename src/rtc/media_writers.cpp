#include "rtc/media_writers.h"

#include <chrono>
#include <optional>

#include "core/channel_asio.h"
#include "rtc/peer_connection.h"

namespace cvx::rtc {
namespace asio = boost::asio;

asio::awaitable<void> run_video_writer(std::shared_ptr<RtcHub> hub,
                                       core::Receiver<media::EncodedVideoFrame> frames) {
  while (auto frame = co_await core::receive(frames)) {
    // Frames reach the writer as the video thread sends them, one per captured image.
    const auto received = std::chrono::steady_clock::now();
    const auto data = make_sample_data(std::move(*frame));
    const auto peers = collect_connected_peers(*hub);
    const auto duration = current_video_frame_duration(*hub);
    for (const auto& peer : peers) (void)peer->video_track->write_sample(data, duration, received);
  }
}

asio::awaitable<void> run_audio_writer(std::shared_ptr<RtcHub> hub,
                                       core::Receiver<media::OpusPacket> packets) {
  while (auto packet = co_await core::receive(packets)) {
    const auto peers = collect_connected_peers(*hub);
    const auto data = make_sample_data(std::move(*packet));
    for (const auto& peer : peers)
      (void)peer->audio_track->write_sample(data, kOpusPacketDuration, std::nullopt);
  }
}

}  // namespace cvx::rtc
