/*
 * Estimates an image's mean brightness from a sparse grid of pixels. measure_brightness maps the
 * texture for reading through the device and passes the mapped image to mean_brightness. A missing
 * device or a failed map is returned as a failure.
 */
#include "media/brightness.h"

#include <cstdint>

namespace cvx::media {

float mean_brightness(const platform::MappedImage& image) {
  const auto width = image.size.w, height = image.size.h;
  if (width == 0 || height == 0 || image.data == nullptr) return 0.0f;
  std::uint64_t sum = 0, samples = 0;
  // A 1920x1080 image yields 135 rows by 240 columns, which is 32400 samples.
  for (std::uint32_t row = 0; row < height; row += 8) {
    const auto* line = image.data + std::uint64_t{row} * image.row_pitch;
    for (std::uint32_t column = 0; column < width; column += 8) {
      const auto* p = line + std::uint64_t{column} * 4;
      // Each pixel is read as 4 bytes in B, G, R order. For B=8, G=16 and R=24 the sample is
      // (8+80+48)>>3 = 17.
      sum += (std::uint32_t{p[0]} + 5u * p[1] + 2u * p[2]) >> 3;
      ++samples;
    }
  }
  return static_cast<float>(sum) / static_cast<float>(samples);
}

core::Result<float> measure_brightness(const D3dDevice& device, const platform::ITexture& texture) {
  if (!device.device) return core::fail("sem dispositivo de vídeo para medir o brilho");
  auto mapped = device.device->map_for_read(texture);
  if (!mapped) return std::unexpected(platform::to_failure(mapped.error()));
  return mean_brightness(*mapped);
}

}  // namespace cvx::media
