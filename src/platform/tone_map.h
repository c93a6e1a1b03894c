#pragma once

#include <cstdint>

#include "platform/converter.h"

namespace cvx::platform {

// scRGB's 1.0, in nits: Windows' reference for the SDR white level it reports.
inline constexpr float kScRgbWhiteNits = 80.0f;

// How the numbers of an image are read: its colour space and, for the HDR ones, the brightness at
// which the system shows SDR white (the host's "SDR content brightness").
struct ImageColor {
  ColorSpace space = ColorSpace::RgbFullG22P709;
  float sdr_white_nits = kScRgbWhiteNits;
  bool operator==(const ImageColor&) const = default;
};

// Linear scRGB and HDR10 are brought into SDR before the conversion; sRGB goes as it is.
bool is_hdr(ColorSpace space);

struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Where the highlights' roll-off begins, as a share of SDR white (linear light): below it nothing
// changes; above it a value m becomes k + (1 - k)·d / (d + 1 - k), d = m - k, which has the slope
// 1 at the knee and nears 1 without reaching it. SDR white itself lands at 0.95, so the last 5 %
// of the output's light holds every brighter highlight, in order, instead of one flat white.
inline constexpr float kToneKnee = 0.9f;

// One pixel of an image in `color` as SDR: BT.709 primaries, sRGB-encoded, each channel 0 to 1.
// The input is scRGB (1.0 is 80 nits, channels may be negative or above 1) or PQ code values with
// BT.2020 primaries; each is scaled so that SDR white becomes 1, a colour outside BT.709 loses its
// negative channels (as the system clips wide colours on an SDR display), and the brightest channel
// is rolled off above the knee with the others in proportion, which keeps hue and saturation. An
// sRGB pixel is only clamped. Every tone mapper (the processor's here, Direct3D's pixel shader)
// computes this.
Rgb tone_map_pixel(Rgb value, const ImageColor& color);

// One SDR pixel (sRGB-encoded, BT.709) in the encoding of an image in `color`, shown at its SDR
// white: linear scRGB, or PQ with BT.2020 primaries; unchanged for sRGB. The pointer is drawn into
// an HDR desktop's image this way.
Rgb sdr_in_image_encoding(Rgb srgb, const ImageColor& color);

// IEEE 754 half-precision floats, the channels of R16G16B16A16_FLOAT (rounded to nearest, ties
// to even).
std::uint16_t half_from_float(float value);
float float_from_half(std::uint16_t half);

// Draws an HDR image tone-mapped (tone_map_pixel) into an SDR texture of the same size.
struct IToneMapper {
  virtual ~IToneMapper() = default;
  // The source's picture as it is now into the target.
  virtual void render() = 0;
};

}  // namespace cvx::platform
