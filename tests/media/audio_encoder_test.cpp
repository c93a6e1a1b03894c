/*
 * Checks that create_opus_encoder yields stereo Opus packets: ten 20 ms frames of a 440 Hz sine at
 * 48 kHz are encoded, and libopus decodes each back to 960 samples per channel. It also checks
 * that refused settings (44100 Hz) fail with the library's error code in the message.
 */
#include "media/audio_encoder.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace cvx::media {
namespace {

TEST(OpusEncoder, EncodesStereoFramesThatDecodeBackTo20Ms) {
  auto encoder = create_opus_encoder();
  ASSERT_TRUE(encoder) << encoder.error().with_causes();

  int error = 0;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(opus_decoder_create(48000, 2, &error),
                                                               opus_decoder_destroy);
  ASSERT_EQ(error, OPUS_OK);

  std::vector<std::uint8_t> packet(4000);
  // 5760 samples per channel is 120 ms at 48 kHz, the longest Opus frame, doubled here for two
  // channels.
  std::vector<std::int16_t> decoded(5760 * 2);
  for (int n = 0; n < 10; ++n) {
    PcmFrame frame{};
    for (std::size_t i = 0; i < 960; ++i) {
      // t runs on across frames, so the sine has no jump at frame boundaries.
      const double t = static_cast<double>(n * 960 + i) / 48000.0;
      const auto value = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t));
      frame[2 * i] = value;
      frame[2 * i + 1] = value;
    }
    const int length = (*encoder)->encode(frame, packet);
    ASSERT_GT(length, 0);
    EXPECT_EQ(opus_packet_get_nb_channels(packet.data()), 2);
    EXPECT_EQ(opus_decode(decoder.get(), packet.data(), length, decoded.data(), 5760, 0), 960);
  }
}

TEST(OpusEncoder, RefusedSettingsNameTheLibraryCode) {
  auto encoder = create_opus_encoder(44100, 2);
  ASSERT_FALSE(encoder);
  // The number in parentheses is the library's own error code for the refused settings.
  EXPECT_EQ(encoder.error().with_causes(), "Opus não abriu (-1)");
}

}  // namespace
}  // namespace cvx::media
