#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "media/device.h"
#include "media/media_records.h"
#include "platform/gpu.h"

namespace cvx::media {

inline constexpr std::uint32_t kMinOutputBufferSize = 1048576;
// The lowest bit rate an encoder is set to: a request of 0 (the server's "as little as you can")
// would be an invalid mean bit rate.
inline constexpr std::uint32_t kLowestKbps = 250;
inline constexpr std::string_view kUnnamedEncoder = "encoder de hardware";

// Receives each "encoder {} não abriu: {}" line; by default they go to standard error.
using StderrFn = std::function<void(std::string_view)>;
void write_stderr_line(std::string_view line);

// Shuts the transform down before deleting it: an asynchronous transform keeps its hardware
// session until then.
struct ShutDownTransform {
  void operator()(platform::IEncoderTransform* transform) const;
};
using EncoderTransformPtr = std::unique_ptr<platform::IEncoderTransform, ShutDownTransform>;

// One open H.264 encoder, driven by its events without waiting.
struct H264Encoder {
  std::string name;
  EncoderTransformPtr transform;
  std::uint64_t frame_index = 0;
  std::uint32_t output_buffer_size = kMinOutputBufferSize;
  std::uint32_t pending_inputs = 0;  // input requests not yet answered
  std::uint32_t fps = 30;
  bool provides_samples = false;
  // The capture instant of each input the encoder still holds, by its sample time, oldest first.
  std::deque<std::pair<std::int64_t, platform::Clock::time_point>> in_flight;
  platform::Clock::time_point last_captured{};
};

// Bits per second for a requested kbps (at least kLowestKbps, saturating); AMD encoders above 30 fps get the
// bits per frame that 30 fps would give.
std::uint32_t encoder_bitrate(std::string_view encoder_name, std::uint32_t kbps, std::uint32_t fps);

// Keyframe interval: four seconds of frames.
std::uint32_t encoder_gop_size(std::uint32_t fps);

// Duration of one frame in 100 ns units.
std::uint32_t frame_duration_100ns(std::uint32_t fps);

// The first candidate that opens: those of the device's adapter, or any when it has none.
core::Result<H264Encoder> create_h264_encoder(platform::IMediaSystem& media, const D3dDevice& device,
                                              std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                              std::uint32_t kbps,
                                              const StderrFn& stderr_line = write_stderr_line);

// Feeds one NV12 frame, showing the screen as it was at `captured`; the caller feeds only while
// pending_inputs is above 0. `released` runs once the encoder no longer holds the texture (from
// any thread); on a failure the texture counts as released.
core::Result<void> feed_encoder(H264Encoder& encoder, const platform::ITexture& nv12,
                                platform::Clock::time_point captured,
                                platform::InputReleased released = nullptr);

// A keyframe (IDR picture) without its SPS or PPS: a viewer who starts there cannot decode it.
bool keyframe_lacks_parameter_sets(const std::vector<std::uint8_t>& access_unit);

// Handles every queued event without waiting, appending each produced frame to `out` with the
// capture instant of the input it came from; a keyframe without parameter sets gets those of the
// output type in front.
core::Result<void> drain_encoder(H264Encoder& encoder, std::vector<EncodedVideoFrame>& out);

void set_encoder_bitrate(H264Encoder& encoder, std::uint32_t kbps);
void force_encoder_keyframe(H264Encoder& encoder);

}  // namespace cvx::media
