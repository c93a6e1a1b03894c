#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cvx::media {

// Pointer shape types as the duplication API reports them.
inline constexpr std::uint32_t kPointerMonochrome = 1;
inline constexpr std::uint32_t kPointerColor = 2;
inline constexpr std::uint32_t kPointerMaskedColor = 4;

// A pointer image in 32-bit BGRA: each pixel A<<24 | R<<16 | G<<8 | B.
struct PointerShape {
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;

  bool operator==(const PointerShape&) const = default;
};

// Converts a reported pointer shape; pixels the screen would invert come out white with a
// black outline. Nothing for an unknown type or too few bytes.
std::optional<PointerShape> convert_pointer_shape(std::uint32_t type, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t pitch,
                                                  std::span<const std::uint8_t> bytes, std::int32_t hotspot_x,
                                                  std::int32_t hotspot_y);

}  // namespace cvx::media
