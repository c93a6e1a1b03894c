#pragma once

// The Opus encoder of the audio thread: 48 kHz stereo, general audio, 128 kbit/s.

#include <cstdint>
#include <memory>
#include <span>

#include "core/failure.h"
#include "media/audio_pcm.h"

namespace cvx::media {

inline constexpr std::int32_t kOpusSampleRate = 48000;
inline constexpr int kOpusChannels = 2;
inline constexpr std::int32_t kOpusBitrate = 128000;

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // Encodes one 20 ms frame into `out`; returns the packet length, or 0 or a negative library
  // error code when no packet came out.
  virtual int encode(const PcmFrame& frame, std::span<std::uint8_t> out) = 0;
};

// "Opus não abriu ({})" with the library's error code when the encoder can't be created.
core::Result<std::unique_ptr<AudioEncoder>> create_opus_encoder();

// The same with a chosen sample rate and channel count; the library refuses most other values.
core::Result<std::unique_ptr<AudioEncoder>> create_opus_encoder(std::int32_t sample_rate, int channels);

}  // namespace cvx::media
