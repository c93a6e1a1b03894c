/*
 * Turns the duplication API's raw pointer shapes into packed BGRA pixels. Monochrome shapes are an
 * AND mask of 1-bit rows stacked over an XOR mask. Colour shapes are 4-byte BGRA rows, and masked
 * colour shapes use alpha as a mask flag. Both decoders tag pixels that would invert the screen
 * with kInverted, and outline then whitens those and rings them in black. convert_pointer_shape
 * picks the decoder by type and yields nothing when that decoder finds the buffer too small.
 */
#include "media/cursor_shape.h"

namespace cvx::media {

namespace {

// Marks a pixel the screen would invert until the outline pass.
constexpr std::uint32_t kInverted = 0x00030201;
constexpr std::uint32_t kOpaqueBlack = 0xFF000000;
constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFF;

// Reads bit k of a row, most significant bit first: k=0 is bit 7 of the first byte, and k=9 is bit
// 6 of the second byte.
bool mask_bit(std::span<const std::uint8_t> bytes, std::uint64_t row_start, std::uint32_t k) {
  return (bytes[row_start + k / 8] >> (7 - (k % 8))) & 1;
}

std::optional<std::vector<std::uint32_t>> monochrome(std::uint32_t width, std::uint32_t rows,
                                                     std::uint32_t pitch,
                                                     std::span<const std::uint8_t> bytes) {
  // Both masks of `rows` rows must fit, and each row must hold `width` bits rounded up to bytes:
  // width 32 needs a pitch of at least 4, width 33 at least 5. The arithmetic is 64-bit so large
  // values cannot wrap.
  if (bytes.size() < std::uint64_t{pitch} * rows * 2 || pitch < (std::uint64_t{width} + 7) / 8)
    return std::nullopt;
  std::vector<std::uint32_t> out;
  out.reserve(std::uint64_t{width} * rows);
  for (std::uint32_t j = 0; j < rows; ++j) {
    const std::uint64_t and_row = std::uint64_t{j} * pitch;
    const std::uint64_t xor_row = std::uint64_t{j + rows} * pitch;
    for (std::uint32_t k = 0; k < width; ++k) {
      const bool and_bit = mask_bit(bytes, and_row, k);
      const bool xor_bit = mask_bit(bytes, xor_row, k);
      // AND 0 paints opaquely, and XOR then picks white or black. AND 1 with XOR 1 is an inverting
      // pixel, tagged for the outline pass. AND 1 with XOR 0 is fully transparent.
      if (!and_bit) {
        out.push_back(xor_bit ? kOpaqueWhite : kOpaqueBlack);
      } else {
        out.push_back(xor_bit ? kInverted : 0);
      }
    }
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> colour(bool masked, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t pitch, std::span<const std::uint8_t> bytes) {
  // Each row must hold width * 4 bytes, and the buffer must hold `height` rows of `pitch`.
  if (pitch < std::uint64_t{width} * 4 || bytes.size() < std::uint64_t{height} * pitch) return std::nullopt;
  std::vector<std::uint32_t> out;
  out.reserve(std::uint64_t{width} * height);
  for (std::uint32_t j = 0; j < height; ++j) {
    for (std::uint32_t k = 0; k < width; ++k) {
      const auto* p = bytes.data() + std::uint64_t{j} * pitch + std::uint64_t{k} * 4;
      const std::uint32_t b = p[0], g = p[1], r = p[2], a = p[3];
      const std::uint32_t rgb = r << 16 | g << 8 | b;
      // A plain colour shape keeps its alpha. A masked one paints its colour opaquely where alpha
      // is 0; otherwise a nonzero colour becomes an inverting tag and black becomes transparent.
      if (!masked) {
        out.push_back(a << 24 | rgb);
      } else if (a == 0) {
        out.push_back(kOpaqueBlack | rgb);
      } else {
        out.push_back(rgb != 0 ? kInverted : 0);
      }
    }
  }
  return out;
}

// Inverted pixels become white; transparent pixels touching one become black, so the pointer
// stays visible on any background. Judged on the marks before the pass.
void outline(std::vector<std::uint32_t>& pixels, std::uint32_t width, std::uint32_t rows) {
  // The snapshot keeps newly blackened pixels from counting as tags, so the outline is one pixel
  // thick.
  const std::vector<std::uint32_t> before = pixels;
  auto marked = [&](std::int64_t x, std::int64_t y) {
    // Neighbours outside the image count as untagged.
    if (x < 0 || y < 0 || x >= width || y >= rows) return false;
    return before[static_cast<std::size_t>(y * width + x)] == kInverted;
  };
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      auto& p = pixels[std::size_t{y} * width + x];
      if (before[std::size_t{y} * width + x] == kInverted) {
        p = kOpaqueWhite;
      } else if ((p >> 24) == 0 && (marked(std::int64_t{x} - 1, y) || marked(x + 1, y) ||
                                    marked(x, std::int64_t{y} - 1) || marked(x, y + 1))) {
        p = kOpaqueBlack;
      }
    }
  }
}

}  // namespace

std::optional<PointerShape> convert_pointer_shape(std::uint32_t type, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t pitch,
                                                  std::span<const std::uint8_t> bytes, std::int32_t hotspot_x,
                                                  std::int32_t hotspot_y) {
  std::optional<std::vector<std::uint32_t>> pixels;
  std::uint32_t rows = height;
  switch (type) {
    case kPointerMonochrome:
      // A monochrome height counts both masks, so the image has height / 2 rows: a reported height
      // of 64 gives 32 rows.
      rows = height / 2;
      pixels = monochrome(width, rows, pitch, bytes);
      break;
    case kPointerColor:
      pixels = colour(false, width, height, pitch, bytes);
      break;
    case kPointerMaskedColor:
      pixels = colour(true, width, height, pitch, bytes);
      break;
    default:
      return std::nullopt;
  }
  if (!pixels) return std::nullopt;
  outline(*pixels, width, rows);
  // The height stored is `rows`, the image's own height, not the reported one.
  return PointerShape{std::move(*pixels), width, rows, hotspot_x, hotspot_y};
}

}  // namespace cvx::media
