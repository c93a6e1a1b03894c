#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/channel.h"
#include "media/media_records.h"
#include "rtc/rtc_hub.h"

namespace cvx::rtc {

inline constexpr std::chrono::nanoseconds kOpusPacketDuration = std::chrono::milliseconds(20);

// Each item goes, as one shared buffer, to every peer connected at that moment; a failed write
// is skipped. Both end when their channel is closed and drained.
boost::asio::awaitable<void> run_video_writer(std::shared_ptr<RtcHub> hub,
                                              core::Receiver<media::EncodedVideoFrame> frames);
boost::asio::awaitable<void> run_audio_writer(std::shared_ptr<RtcHub> hub,
                                              core::Receiver<media::OpusPacket> packets);

}  // namespace cvx::rtc
