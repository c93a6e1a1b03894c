#pragma once

#include <cstdint>
#include <vector>

namespace cvx::platform {

// A decoded picture: rows top to bottom, 4 bytes per pixel in R, G, B, A order, no padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace cvx::platform
