#include "platform/linux/rgb_to_nv12.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <libyuv/planar_functions.h>

#include "platform/tone_map.h"

namespace cvx::platform::linux_ {

namespace {

// BT.709 studio range, 8 fractional bits; each chroma row sums to 0 so grey has no colour.
constexpr int kYr = 47, kYg = 157, kYb = 16;
constexpr int kUr = -26, kUg = -86, kUb = 112;
constexpr int kVr = 112, kVg = -102, kVb = -10;

// All arithmetic fits unsigned 16 bits (wrapping in between is harmless: each result lands in
// 0..65535), so the loops vectorise over planar rows.
void y_row(const std::uint8_t* __restrict r, const std::uint8_t* __restrict g,
           const std::uint8_t* __restrict b, std::uint8_t* __restrict dst, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const auto v = static_cast<std::uint16_t>(kYr * r[x] + kYg * g[x] + kYb * b[x] + 128);
    dst[x] = static_cast<std::uint8_t>((v >> 8) + 16);
  }
}

// Mean of each 2x2 block, rounded.
void half_row(const std::uint8_t* __restrict row0, const std::uint8_t* __restrict row1,
              std::uint8_t* __restrict dst, std::uint32_t pairs) {
  for (std::uint32_t x = 0; x < pairs; ++x) {
    const auto sum =
        static_cast<std::uint16_t>(row0[2 * x] + row0[2 * x + 1] + row1[2 * x] + row1[2 * x + 1] + 2);
    dst[x] = static_cast<std::uint8_t>(sum >> 2);
  }
}

void uv_row(const std::uint8_t* __restrict r, const std::uint8_t* __restrict g,
            const std::uint8_t* __restrict b, std::uint8_t* __restrict dst, std::uint32_t pairs) {
  for (std::uint32_t x = 0; x < pairs; ++x) {
    const auto u = static_cast<std::uint16_t>(kUb * b[x] + 32896 + kUr * r[x] + kUg * g[x]);
    const auto v = static_cast<std::uint16_t>(kVr * r[x] + 32896 + kVg * g[x] + kVb * b[x]);
    dst[2 * x] = static_cast<std::uint8_t>(u >> 8);
    dst[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
  }
}

const std::array<std::uint8_t, 65536>& half_to_srgb8() {
  static const auto table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (std::uint32_t i = 0; i < t.size(); ++i) {
      // NaN reads as 0 and infinity as 1.
      const float linear = std::fmin(std::fmax(float_from_half(static_cast<std::uint16_t>(i)), 0.0f), 1.0f);
      const float encoded =
          linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
      t[i] = static_cast<std::uint8_t>(std::lround(encoded * 255.0f));
    }
    return t;
  }();
  return table;
}

}  // namespace

void bgra_to_nv12_bt709(const std::uint8_t* bgra, std::uint32_t bgra_pitch, std::uint8_t* y_plane,
                        std::uint32_t y_pitch, std::uint8_t* uv_plane, std::uint32_t uv_pitch,
                        std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  // Two rows at a time, split into planes (an odd width gets its last pixel repeated).
  const std::uint32_t padded = (width + 1) & ~1u;
  const std::uint32_t pairs = padded / 2;
  std::vector<std::uint8_t> scratch(std::size_t{padded} * 6 + std::size_t{pairs} * 3);
  std::uint8_t* r[2] = {scratch.data(), scratch.data() + padded};
  std::uint8_t* g[2] = {r[1] + padded, r[1] + 2 * padded};
  std::uint8_t* b[2] = {g[1] + padded, g[1] + 2 * padded};
  std::uint8_t* hr = b[1] + padded;
  std::uint8_t* hg = hr + pairs;
  std::uint8_t* hb = hg + pairs;
  for (std::uint32_t y = 0; y < height; y += 2) {
    const std::uint32_t rows = y + 1 < height ? 2 : 1;
    for (std::uint32_t i = 0; i < rows; ++i) {
      libyuv::SplitARGBPlane(bgra + std::size_t{y + i} * bgra_pitch, static_cast<int>(bgra_pitch), r[i],
                             static_cast<int>(padded), g[i], static_cast<int>(padded), b[i],
                             static_cast<int>(padded), nullptr, 0, static_cast<int>(width), 1);
      if (padded != width)
        r[i][width] = r[i][width - 1], g[i][width] = g[i][width - 1], b[i][width] = b[i][width - 1];
      y_row(r[i], g[i], b[i], y_plane + std::size_t{y + i} * y_pitch, width);
    }
    const std::uint32_t second = rows == 2 ? 1 : 0;
    half_row(r[0], r[second], hr, pairs);
    half_row(g[0], g[second], hg, pairs);
    half_row(b[0], b[second], hb, pairs);
    uv_row(hr, hg, hb, uv_plane + std::size_t{y / 2} * uv_pitch, pairs);
  }
}

void rgba_half_to_bgra(const std::uint8_t* src, std::uint32_t src_pitch, std::uint8_t* dst,
                       std::uint32_t dst_pitch, std::uint32_t width, std::uint32_t height) {
  const auto& table = half_to_srgb8();
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* s = src + std::size_t{y} * src_pitch;
    auto* d = dst + std::size_t{y} * dst_pitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint16_t rgba[4];
      std::memcpy(rgba, s + 8 * std::size_t{x}, 8);
      d[4 * x] = table[rgba[2]];
      d[4 * x + 1] = table[rgba[1]];
      d[4 * x + 2] = table[rgba[0]];
      d[4 * x + 3] = 255;
    }
  }
}

}  // namespace cvx::platform::linux_
