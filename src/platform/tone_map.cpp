#include "platform/tone_map.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace cvx::platform {

namespace {

// SMPTE ST 2084 (PQ): code values 0 to 1 for 0 to 10000 nits.
constexpr float kPqPeakNits = 10000.0f;
constexpr float kPqM1 = 2610.0f / 16384.0f;
constexpr float kPqM2 = 2523.0f / 4096.0f * 128.0f;
constexpr float kPqC1 = 3424.0f / 4096.0f;
constexpr float kPqC2 = 2413.0f / 4096.0f * 32.0f;
constexpr float kPqC3 = 2392.0f / 4096.0f * 32.0f;

float pq_to_nits(float code) {
  const float p = std::pow(std::clamp(code, 0.0f, 1.0f), 1.0f / kPqM2);
  return kPqPeakNits * std::pow(std::max(p - kPqC1, 0.0f) / (kPqC2 - kPqC3 * p), 1.0f / kPqM1);
}

float nits_to_pq(float nits) {
  const float y = std::pow(std::clamp(nits / kPqPeakNits, 0.0f, 1.0f), kPqM1);
  return std::pow((kPqC1 + kPqC2 * y) / (1.0f + kPqC3 * y), kPqM2);
}

// The sRGB curve both ways (IEC 61966-2-1), as Windows composes SDR content into an HDR desktop.
float srgb_to_linear(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float l) {
  const float v = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
  return std::clamp(v, 0.0f, 1.0f);
}

// Linear light from one set of primaries to the other (ITU-R BT.2087).
Rgb bt2020_to_bt709(Rgb c) {
  return {1.660491f * c.r - 0.587641f * c.g - 0.072850f * c.b,
          -0.124550f * c.r + 1.132900f * c.g - 0.008349f * c.b,
          -0.018151f * c.r - 0.100579f * c.g + 1.118730f * c.b};
}

Rgb bt709_to_bt2020(Rgb c) {
  return {0.627404f * c.r + 0.329283f * c.g + 0.043313f * c.b,
          0.069097f * c.r + 0.919540f * c.g + 0.011362f * c.b,
          0.016391f * c.r + 0.088013f * c.g + 0.895595f * c.b};
}

Rgb scaled(Rgb c, float k) {
  return {c.r * k, c.g * k, c.b * k};
}

// Bounds a value read from the image: half-floats may hold infinities and NaN.
float finite(float v) {
  return std::fmax(std::fmin(v, 65504.0f), -65504.0f);
}

}  // namespace

bool is_hdr(ColorSpace space) {
  return space == ColorSpace::RgbFullG10P709 || space == ColorSpace::RgbFullG2084P2020;
}

Rgb tone_map_pixel(Rgb value, const ImageColor& color) {
  if (!is_hdr(color.space)) {
    return {std::clamp(value.r, 0.0f, 1.0f), std::clamp(value.g, 0.0f, 1.0f),
            std::clamp(value.b, 0.0f, 1.0f)};
  }
  // Linear BT.709 with SDR white at 1.
  Rgb x;
  if (color.space == ColorSpace::RgbFullG2084P2020) {
    x = scaled(bt2020_to_bt709({pq_to_nits(value.r), pq_to_nits(value.g), pq_to_nits(value.b)}),
               1.0f / color.sdr_white_nits);
  } else {
    x = scaled({finite(value.r), finite(value.g), finite(value.b)}, kScRgbWhiteNits / color.sdr_white_nits);
  }
  x = {std::max(x.r, 0.0f), std::max(x.g, 0.0f), std::max(x.b, 0.0f)};
  const float high = std::max({x.r, x.g, x.b});
  if (high > kToneKnee) {
    const float d = high - kToneKnee, room = 1.0f - kToneKnee;
    x = scaled(x, (kToneKnee + room * d / (d + room)) / high);
  }
  return {linear_to_srgb(x.r), linear_to_srgb(x.g), linear_to_srgb(x.b)};
}

Rgb sdr_in_image_encoding(Rgb srgb, const ImageColor& color) {
  if (!is_hdr(color.space)) return srgb;
  const Rgb nits =
      scaled({srgb_to_linear(srgb.r), srgb_to_linear(srgb.g), srgb_to_linear(srgb.b)}, color.sdr_white_nits);
  if (color.space == ColorSpace::RgbFullG10P709) return scaled(nits, 1.0f / kScRgbWhiteNits);
  const Rgb wide = bt709_to_bt2020(nits);
  return {nits_to_pq(wide.r), nits_to_pq(wide.g), nits_to_pq(wide.b)};
}

std::uint16_t half_from_float(float value) {
  std::uint32_t f = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((f >> 16) & 0x8000u);
  f &= 0x7FFFFFFFu;
  if (f >= 0x7F800000u) return sign | 0x7C00u | (f > 0x7F800000u ? 0x200u : 0u);  // infinity, NaN
  if (f >= 0x477FF000u) return sign | 0x7C00u;  // 65520 and above round past the largest half
  if (f >= 0x38800000u) {                       // a normal half: 2^-14 and above
    f += 0x0FFFu + ((f >> 13) & 1u);
    return static_cast<std::uint16_t>(sign | ((f - 0x38000000u) >> 13));
  }
  if (f < 0x33000000u) return sign;  // at most half the smallest subnormal: zero
  const std::uint32_t mantissa = (f & 0x7FFFFFu) | 0x800000u;
  const std::uint32_t shift = 126u - (f >> 23);
  std::uint32_t h = mantissa >> shift;
  const std::uint32_t rest = mantissa & ((1u << shift) - 1u), half_way = 1u << (shift - 1u);
  if (rest > half_way || (rest == half_way && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

float float_from_half(std::uint16_t half) {
  const std::uint32_t exponent = (half >> 10) & 0x1Fu, mantissa = half & 0x3FFu;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  return (half & 0x8000u) ? -value : value;
}

}  // namespace cvx::platform
