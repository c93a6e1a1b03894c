#include "app/window_icon.h"

#include <stb_image.h>

#include <climits>

#include "app/window_icon_data.h"

namespace cvx::app {

std::span<const std::uint8_t> window_icon_png() {
  return {kWindowIconPng, kWindowIconPngSize};
}

std::optional<platform::RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.empty() || png.size() > INT_MAX) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (!pixels) return std::nullopt;
  platform::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

std::optional<platform::RgbaImage> decode_window_icon() {
  return decode_png(window_icon_png());
}

}  // namespace cvx::app
