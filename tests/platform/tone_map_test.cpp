// HDR pixels brought into SDR, the pointer's colours in an HDR image's encoding, and half-floats.

#include "platform/tone_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace cvx::platform {
namespace {

constexpr auto kScRgb = ColorSpace::RgbFullG10P709;
constexpr auto kHdr10 = ColorSpace::RgbFullG2084P2020;

// PQ code values of some luminances (SMPTE ST 2084).
constexpr float kPq80 = 0.485857f, kPq200 = 0.579133f, kPq480 = 0.672183f, kPq1000 = 0.751827f,
                kPq100 = 0.508078f;
// sRGB's 0.5 in linear light.
constexpr float kMidGrey = 0.214041f;
// What SDR white becomes: 0.95 of the output's light, sRGB-encoded.
constexpr float kSdrWhiteOut = 0.977692f;

struct ToneCase {
  std::string name;
  Rgb in;
  ImageColor color;
  Rgb out;
};

std::vector<ToneCase> tone_cases() {
  struct White {
    float nits, pq;
    float highlight_1000;  // what 1000 nits becomes at this SDR white
    float bt2020_green_100;
  };
  const White whites[] = {
      {80, kPq80, 0.99962f, 0.99283f},
      {200, kPq200, 0.99895f, 0.77754f},
      {480, kPq480, 0.99657f, 0.52307f},
  };
  std::vector<ToneCase> cases;
  for (const auto& w : whites) {
    const auto at = " at SDR white " + std::to_string(static_cast<int>(w.nits)) + " nits";
    const ImageColor scrgb{kScRgb, w.nits}, hdr10{kHdr10, w.nits};
    const float white = w.nits / kScRgbWhiteNits;  // SDR white in scRGB
    const float grey = kMidGrey * white;
    const float h = w.highlight_1000;
    cases.insert(
        cases.end(),
        {
            {"black, scRGB" + at, {0, 0, 0}, scrgb, {0, 0, 0}},
            {"black, HDR10" + at, {0, 0, 0}, hdr10, {0, 0, 0}},
            // SDR content keeps its brightness whatever the host's SDR white.
            {"SDR white, scRGB" + at,
             {white, white, white},
             scrgb,
             {kSdrWhiteOut, kSdrWhiteOut, kSdrWhiteOut}},
            {"SDR white, HDR10" + at, {w.pq, w.pq, w.pq}, hdr10, {kSdrWhiteOut, kSdrWhiteOut, kSdrWhiteOut}},
            {"SDR mid grey, scRGB" + at, {grey, grey, grey}, scrgb, {0.5f, 0.5f, 0.5f}},
            {"a grey highlight at 1000 nits, scRGB" + at, {12.5f, 12.5f, 12.5f}, scrgb, {h, h, h}},
            {"a grey highlight at 1000 nits, HDR10" + at, {kPq1000, kPq1000, kPq1000}, hdr10, {h, h, h}},
            // Outside BT.709: the negative channels go, the hue stays.
            {"BT.2020 green at 100 nits, HDR10" + at, {0, kPq100, 0}, hdr10, {0, w.bt2020_green_100, 0}},
            {"BT.2020 green at SDR white, scRGB" + at,
             {-0.587641f * white, 1.132900f * white, -0.100579f * white},
             scrgb,
             {0, 0.98668f, 0}},
        });
  }
  cases.push_back({"sRGB goes as it is", {0.25f, 0.5f, 1.0f}, {}, {0.25f, 0.5f, 1.0f}});
  return cases;
}

TEST(ToneMap, HdrPixelsBecomeSdrKeepingSdrContentAndRollingHighlightsOff) {
  for (const auto& c : tone_cases()) {
    SCOPED_TRACE(c.name);
    const Rgb out = tone_map_pixel(c.in, c.color);
    EXPECT_NEAR(out.r, c.out.r, 2e-5);
    EXPECT_NEAR(out.g, c.out.g, 2e-5);
    EXPECT_NEAR(out.b, c.out.b, 2e-5);
  }
}

// Brighter highlights stay brighter, above SDR white, never one flat white.
TEST(ToneMap, HighlightsAboveSdrWhiteKeepTheirOrder) {
  for (const float white : {80.0f, 200.0f, 480.0f}) {
    SCOPED_TRACE(white);
    float last = tone_map_pixel({white / kScRgbWhiteNits, 0, 0}, {kScRgb, white}).r;
    for (const float nits : {white * 1.5f, 1000.0f, 4000.0f}) {
      const float out = tone_map_pixel({nits / kScRgbWhiteNits, 0, 0}, {kScRgb, white}).r;
      EXPECT_GT(out, last) << nits << " nits";
      last = out;
    }
  }
}

// The pointer is drawn into an HDR image in its encoding: what the tone mapper gives back is the
// pointer's own colour (below the knee, which only near-white colours reach).
TEST(ToneMap, SdrColoursInAnHdrImagesEncodingComeBackThroughTheToneMapper) {
  struct Case {
    const char* name;
    Rgb srgb;
    ImageColor color;
    Rgb encoded;
  };
  const Case cases[] = {
      {"sRGB target", {0.5f, 0.25f, 0.75f}, {}, {0.5f, 0.25f, 0.75f}},
      {"scRGB at 80 nits", {1, 0, 0}, {kScRgb, 80}, {1, 0, 0}},
      {"scRGB at 200 nits", {1, 0.5f, 0}, {kScRgb, 200}, {2.5f, 2.5f * kMidGrey, 0}},
      {"HDR10 at 200 nits", {1, 0, 0}, {kHdr10, 200}, {0.531029f, 0.325794f, 0.219090f}},
      {"HDR10 at 480 nits", {1, 1, 1}, {kHdr10, 480}, {kPq480, kPq480, kPq480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rgb encoded = sdr_in_image_encoding(c.srgb, c.color);
    EXPECT_NEAR(encoded.r, c.encoded.r, 2e-5);
    EXPECT_NEAR(encoded.g, c.encoded.g, 2e-5);
    EXPECT_NEAR(encoded.b, c.encoded.b, 2e-5);
  }
  for (const Rgb srgb : {Rgb{0.5f, 0.25f, 0.75f}, Rgb{0.9f, 0.1f, 0.3f}, Rgb{0, 0, 0}}) {
    for (const ImageColor color :
         {ImageColor{kScRgb, 200}, ImageColor{kHdr10, 200}, ImageColor{kHdr10, 480}}) {
      const Rgb back = tone_map_pixel(sdr_in_image_encoding(srgb, color), color);
      EXPECT_NEAR(back.r, srgb.r, 1e-4);
      EXPECT_NEAR(back.g, srgb.g, 1e-4);
      EXPECT_NEAR(back.b, srgb.b, 1e-4);
    }
  }
}

TEST(HalfFloat, RoundsToNearestEvenBothWays) {
  struct Case {
    float value;
    std::uint16_t half;
    float back;
  };
  const Case cases[] = {
      {0.0f, 0x0000, 0.0f},
      {-0.0f, 0x8000, -0.0f},
      {1.0f, 0x3C00, 1.0f},
      {-2.0f, 0xC000, -2.0f},
      {0.5f, 0x3800, 0.5f},
      {0.1f, 0x2E66, 0.0999755859375f},
      {1.0f + 1.0f / 2048, 0x3C00, 1.0f},                          // a tie goes to the even mantissa
      {1.0f + 3.0f / 2048, 0x3C02, 1.001953125f},                  // and the other tie up to it
      {65504.0f, 0x7BFF, 65504.0f},                                // the largest half
      {65520.0f, 0x7C00, std::numeric_limits<float>::infinity()},  // rounds past it
      {std::ldexp(1.0f, -14), 0x0400, std::ldexp(1.0f, -14)},      // the smallest normal
      {std::ldexp(1.0f, -24), 0x0001, std::ldexp(1.0f, -24)},      // the smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000, 0.0f},                       // half of it ties to zero
      {std::ldexp(3.0f, -26), 0x0001, std::ldexp(1.0f, -24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(half_from_float(c.value), c.half);
    EXPECT_EQ(float_from_half(c.half), c.back);
  }
  EXPECT_EQ(half_from_float(std::numeric_limits<float>::infinity()), 0x7C00);
  EXPECT_TRUE(std::isnan(float_from_half(half_from_float(std::nanf("")))));
}

}  // namespace
}  // namespace cvx::platform
