#pragma once

#include <cstdint>

namespace cvx::platform::linux_ {

// Full-range BGRA (alpha ignored) to BT.709 studio-range NV12; chroma is the mean of each 2x2
// block (an odd last row or column is paired with itself).
void bgra_to_nv12_bt709(const std::uint8_t* bgra, std::uint32_t bgra_pitch, std::uint8_t* y_plane,
                        std::uint32_t y_pitch, std::uint8_t* uv_plane, std::uint32_t uv_pitch,
                        std::uint32_t width, std::uint32_t height);

// Half-float RGBA (linear, as HDR games render) to 8-bit sRGB-encoded BGRA.
void rgba_half_to_bgra(const std::uint8_t* src, std::uint32_t src_pitch, std::uint8_t* dst,
                       std::uint32_t dst_pitch, std::uint32_t width, std::uint32_t height);

}  // namespace cvx::platform::linux_
