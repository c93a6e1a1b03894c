/*
 * Puts a libopus encoder behind AudioEncoder. create_opus_encoder builds it for general audio at
 * the set bit rate, and the wrapper owns the handle and destroys it along with itself.
 */
#include "media/audio_encoder.h"

#include <fmt/format.h>
#include <opus.h>

namespace cvx::media {

namespace {

struct OpusEncoderDeleter {
  void operator()(::OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};

class LibOpusEncoder final : public AudioEncoder {
 public:
  LibOpusEncoder(::OpusEncoder* encoder, int channels) : encoder_(encoder), channels_(channels) {}

  int encode(const PcmFrame& frame, std::span<std::uint8_t> out) override {
    // Opus counts samples per channel: 1920 interleaved samples over 2 channels give 960, which is
    // 20 ms at 48 kHz.
    const int per_channel = static_cast<int>(frame.size()) / channels_;
    return opus_encode(encoder_.get(), frame.data(), per_channel, out.data(),
                       static_cast<opus_int32>(out.size()));
  }

 private:
  std::unique_ptr<::OpusEncoder, OpusEncoderDeleter> encoder_;
  int channels_;
};

}  // namespace

core::Result<std::unique_ptr<AudioEncoder>> create_opus_encoder() {
  return create_opus_encoder(kOpusSampleRate, kOpusChannels);
}

core::Result<std::unique_ptr<AudioEncoder>> create_opus_encoder(std::int32_t sample_rate, int channels) {
  int error = OPUS_OK;
  ::OpusEncoder* raw = opus_encoder_create(sample_rate, channels, OPUS_APPLICATION_AUDIO, &error);
  // An error with a non-null handle is still destroyed, so a failed creation frees it.
  if (raw == nullptr || error != OPUS_OK) {
    if (raw != nullptr) opus_encoder_destroy(raw);
    return core::fail(fmt::format("Opus não abriu ({})", error));
  }
  // A refused bit rate leaves the library's default, which still makes a usable stream.
  opus_encoder_ctl(raw, OPUS_SET_BITRATE(kOpusBitrate));
  // The channel count is kept to turn frame sizes into per-channel counts.
  return std::make_unique<LibOpusEncoder>(raw, channels);
}

}  // namespace cvx::media
