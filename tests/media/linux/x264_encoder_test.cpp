/*
 * Tests the software H.264 encoder end to end. BGRA pictures are painted on the CPU, converted to
 * NV12 and fed to the encoder. The Annex-B access units that come out are checked by NAL unit
 * type, capture instant, size and decodability. Pipeline owns the device, converter and encoder,
 * plus the capture instant for the next input. Each tick drains the encoder, feeds one converted
 * picture only when the encoder asks for input, and drains again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "h264_test_decoder.h"
#include "media/convert.h"
#include "media/encoder.h"
#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"
#include "platform/video_platform.h"

namespace cvx::media {
namespace {

using platform::linux_::CpuTexture;

// NAL unit types of an Annex-B access unit.
std::vector<int> nal_types(const EncodedVideoFrame& frame) {
  const auto& au = frame.bytes;
  std::vector<int> types;
  // Finds each three-byte start code 00 00 01; a four-byte 00 00 00 01 is found one byte later.
  // The low five bits of the byte after it are the NAL unit type, so 00 00 00 01 67 gives 0x67 &
  // 0x1F = 7 (SPS). Adding 2, plus the loop's increment, steps past the start code.
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      types.push_back(au[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

bool is_idr(const EncodedVideoFrame& au) {
  const auto t = nal_types(au);
  // NAL unit type 5 is a slice of an IDR picture.
  return std::find(t.begin(), t.end(), 5) != t.end();
}

// Moving content that costs bits: noise plus a sliding gradient.
void paint(CpuTexture& bgra, int n, std::mt19937& rng) {
  const auto [w, h] = bgra.size();
  for (std::uint32_t y = 0; y < h; ++y) {
    auto* row = bgra.data() + std::size_t{y} * bgra.pitch();
    for (std::uint32_t x = 0; x < w; ++x) {
      // Per-pixel noise of 0 to 63 keeps the picture costly to compress, and n shifts the
      // gradients so that each frame differs from the one before.
      const auto noise = static_cast<std::uint8_t>(rng() & 0x3F);
      row[4 * x] = static_cast<std::uint8_t>(x + n * 7) ^ noise;
      row[4 * x + 1] = static_cast<std::uint8_t>(y + n * 3);
      row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) + n) + noise;
      row[4 * x + 3] = 255;
    }
  }
}

struct Pipeline {
  Pipeline(std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint32_t kbps) {
    auto& p = platform::system_video_platform();
    auto d = create_d3d_device(p.gpu(), nullptr);
    EXPECT_TRUE(d);
    device = *d;
    auto c = create_nv12_converter(device, platform::PixelFormat::B8G8R8A8_UNORM, w, h, w, h, fps);
    EXPECT_TRUE(c);
    converter = std::move(*c);
    auto e = create_h264_encoder(p.media(), device, w, h, fps, kbps);
    EXPECT_TRUE(e) << e.error().with_causes();
    encoder = std::move(*e);
  }
  // dynamic_cast on a reference throws std::bad_cast if the converter's input is not a CpuTexture.
  CpuTexture& input() { return dynamic_cast<CpuTexture&>(converter.input_texture()); }

  // One tick: drain, feed when asked; returns what came out.
  std::vector<EncodedVideoFrame> tick() {
    std::vector<EncodedVideoFrame> out;
    // Draining first updates pending_inputs to what the encoder wants now. The second drain
    // collects the output of the picture just fed, which is why one tick yields one frame.
    EXPECT_TRUE(drain_encoder(encoder, out));
    if (encoder.pending_inputs > 0) {
      auto nv12 = convert_to_nv12(converter);
      EXPECT_TRUE(nv12);
      EXPECT_TRUE(feed_encoder(encoder, **nv12, captured));
      // The step is 10 ms whatever the fps, so the captured instants predicted by the tests depend
      // only on the frame count.
      captured += std::chrono::milliseconds(10);
    }
    EXPECT_TRUE(drain_encoder(encoder, out));
    return out;
  }

  D3dDevice device;
  Nv12Converter converter;
  H264Encoder encoder;
  // The capture instant of the next input, 10 ms after the one before.
  platform::Clock::time_point captured{std::chrono::hours(2)};
};

TEST(X264Encoder, EncodesDecodableFullHdWithHeadersOnTheFirstIdrAndIdrOnRequest) {
  Pipeline p(1920, 1080, 60, 6000);
  EXPECT_EQ(p.encoder.name, "x264 (software)");
  test::H264TestDecoder decoder;
  std::mt19937 rng(1);
  std::vector<EncodedVideoFrame> frames;
  for (int n = 0; n < 12; ++n) {
    paint(p.input(), n, rng);
    // The request comes before frame 8 is fed, so frame 8 is the IDR.
    if (n == 8) force_encoder_keyframe(p.encoder);
    for (auto& f : p.tick()) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), 12u);  // one access unit per fed frame, no delay
  // Each carries the capture instant of the picture it holds.
  for (int n = 0; n < 12; ++n) {
    // Frame n carries 2 h + n × 10 ms; for example, frame 3 carries 2 h + 30 ms.
    EXPECT_EQ(frames[n].captured,
              platform::Clock::time_point{std::chrono::hours(2)} + n * std::chrono::milliseconds(10));
  }
  const auto first = nal_types(frames[0]);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[0], 7);  // SPS
  EXPECT_EQ(first[1], 8);  // PPS
  EXPECT_TRUE(is_idr(frames[0]));
  for (int n = 1; n < 8; ++n) EXPECT_FALSE(is_idr(frames[n])) << n;
  EXPECT_TRUE(is_idr(frames[8]));         // the frame fed after the request
  // A requested IDR repeats the SPS, so a decoder can join the stream there.
  EXPECT_EQ(nal_types(frames[8])[0], 7);  // with its headers again
  EXPECT_FALSE(is_idr(frames[9]));
  int pictures = 0;
  for (const auto& f : frames) pictures += decoder.decode(f);
  EXPECT_GE(pictures, 11);
  EXPECT_EQ(decoder.width, 1920);
  EXPECT_EQ(decoder.height, 1080);
}

TEST(X264Encoder, ABitRateChangeMovesTheOutputRate) {
  // Small frames keep this quick; three seconds of content at each rate.
  const std::uint32_t fps = 30;
  Pipeline p(640, 360, fps, 3000);
  std::mt19937 rng(2);
  auto bytes_over = [&](int seconds, int start) {
    std::size_t total = 0;
    for (int n = start; n < start + seconds * static_cast<int>(fps); ++n) {
      paint(p.input(), n, rng);
      for (auto& f : p.tick()) total += f.bytes.size();
    }
    return total;
  };
  const auto high = bytes_over(3, 0);
  set_encoder_bitrate(p.encoder, 300);
  (void)bytes_over(1, 90);  // let the rate control settle
  const auto low = bytes_over(3, 120);
  // Bytes × 8 / 1000 / 3 gives kbps over three seconds; for example, 1,125,000 bytes gives 3000
  // kbps.
  const double high_kbps = high * 8.0 / 1000 / 3, low_kbps = low * 8.0 / 1000 / 3;
  EXPECT_GT(high_kbps, 1500) << high_kbps;
  EXPECT_LT(low_kbps, 600) << low_kbps;
}

TEST(X264Encoder, KeyframeEveryFourSecondsOfFrames) {
  // Nothing is painted, so each tick encodes the converter's unchanged input.
  Pipeline p(320, 240, 2, 300);  // 2 fps: a keyframe every 8 frames
  std::vector<EncodedVideoFrame> frames;
  for (int n = 0; n < 17; ++n) {
    for (auto& f : p.tick()) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), 17u);
  // IDRs are expected at frames 0, 8 and 16 only.
  for (int n = 0; n < 17; ++n) EXPECT_EQ(is_idr(frames[n]), n % 8 == 0) << n;
}

TEST(X264Encoder, RejectsAnInputOfTheWrongSizeOrFormat) {
  Pipeline p(320, 240, 30, 500);
  std::vector<EncodedVideoFrame> out;
  ASSERT_TRUE(drain_encoder(p.encoder, out));
  // After one drain, the encoder asks for exactly one input.
  ASSERT_EQ(p.encoder.pending_inputs, 1u);
  CpuTexture wrong_size({640, 480}, platform::PixelFormat::NV12);
  CpuTexture wrong_format({320, 240}, platform::PixelFormat::B8G8R8A8_UNORM);
  EXPECT_FALSE(feed_encoder(p.encoder, wrong_size, {}));
  EXPECT_FALSE(feed_encoder(p.encoder, wrong_format, {}));
  // Neither rejected input advances the frame count.
  EXPECT_EQ(p.encoder.frame_index, 0u);
}

}  // namespace
}  // namespace cvx::media
