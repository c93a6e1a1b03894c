/*
 * Builds the pointer overlay that draws onto the converter's input texture. create_cursor_overlay
 * wraps the device's overlay port for a fixed frame size. update_cursor_texture uploads a
 * PointerShape as texels in the image's encoding and records the pointer's size. draw_cursor turns
 * that pixel rectangle into clip coordinates for the port. has_image is set only by a successful
 * upload, so drawing does nothing until the first shape arrives.
 */
#include "media/cursor.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace cvx::media {

// Maps pixels to clip space with x' = 2x/w - 1 and y' = 1 - 2y/h, so y grows downward in pixels
// but upward in clip space. The first pair is the top-left corner and the second the bottom-right.
// Example: a 32x32 cursor at (0,0) of a 1920x1080 frame gives (-1, 1) and (about -0.967, about
// 0.941).
platform::ClipRect cursor_clip_rect(std::int32_t x, std::int32_t y, std::uint32_t fw, std::uint32_t fh,
                                    std::uint32_t cw, std::uint32_t ch) {
  const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  const auto w = static_cast<float>(fw), h = static_cast<float>(fh);
  const auto cwf = static_cast<float>(cw), chf = static_cast<float>(ch);
  return {2 * fx / w - 1, 1 - 2 * fy / h, 2 * (fx + cwf) / w - 1, 1 - 2 * (fy + chf) / h};
}

namespace {

// The texels the overlay draws a pointer with: its BGRA pixels for an sRGB image, half-float
// RGBA in the image's encoding for an HDR one (straight alpha).
std::vector<std::uint8_t> pointer_texels(const PointerShape& shape, const platform::ImageColor& color) {
  // SDR path: each packed pixel is written low byte first, so A<<24|R<<16|G<<8|B lands in memory
  // as B, G, R, A, the byte order of B8G8R8A8_UNORM.
  std::vector<std::uint8_t> texels;
  if (!platform::is_hdr(color.space)) {
    texels.resize(shape.pixels.size() * 4);
    for (std::size_t i = 0; i < shape.pixels.size(); ++i) {
      for (int byte = 0; byte < 4; ++byte)
        texels[4 * i + byte] = static_cast<std::uint8_t>(shape.pixels[i] >> (8 * byte));
    }
    return texels;
  }
  // HDR path: eight bytes per pixel, four 16-bit halves in R, G, B, A order.
  texels.resize(shape.pixels.size() * 8);
  for (std::size_t i = 0; i < shape.pixels.size(); ++i) {
    const auto p = shape.pixels[i];
    // Extracts the byte at `shift` and scales it to 0..1, so 0xFF becomes 1.0.
    const auto channel = [p](int shift) { return static_cast<float>((p >> shift) & 0xFF) / 255.0f; };
    // Only the colour goes through the image's encoding; alpha (bits 24 to 31) stays a plain 0..1
    // coverage value.
    const auto encoded = platform::sdr_in_image_encoding({channel(16), channel(8), channel(0)}, color);
    const std::uint16_t halfs[4] = {
        platform::half_from_float(encoded.r), platform::half_from_float(encoded.g),
        platform::half_from_float(encoded.b), platform::half_from_float(channel(24))};
    std::memcpy(texels.data() + 8 * i, halfs, sizeof halfs);
  }
  return texels;
}

}  // namespace

core::Result<CursorOverlay> create_cursor_overlay(const D3dDevice& device, platform::ITexture& target,
                                                  std::uint32_t frame_width, std::uint32_t frame_height,
                                                  const platform::ImageColor& color) {
  if (!device.device) return core::fail("sem dispositivo de vídeo para o cursor");
  // A zero frame size is refused here because cursor_clip_rect divides by it on every draw.
  if (frame_width == 0 || frame_height == 0) {
    return core::fail(fmt::format("tamanho inválido para o cursor: {}x{}", frame_width, frame_height));
  }
  auto port = device.device->create_cursor_overlay(target, {frame_width, frame_height});
  if (!port) {
    const auto& e = port.error();
    // The failing stage decides the message: shader compilation adds the compiler's messages, and
    // a target-view failure is wrapped with its context.
    switch (e.stage) {
      case platform::CursorStage::CompileShader:
        return core::fail(fmt::format("shader do cursor: {} {}", e.error.text, e.compiler_messages));
      case platform::CursorStage::TargetView:
        return std::unexpected(platform::to_failure(e.error).wrapped("alvo do cursor"));
      default:
        return std::unexpected(platform::to_failure(e.error));
    }
  }
  // Starts without an image and with a 0x0 cursor, so draw_cursor stays idle until
  // update_cursor_texture succeeds.
  return CursorOverlay{std::move(*port), color, false, 0, 0, frame_width, frame_height};
}

core::Result<void> update_cursor_texture(CursorOverlay& overlay, const PointerShape& shape) {
  // The pixel count must match width times height, computed in size_t so the product cannot wrap
  // in 32 bits. Rejecting here leaves the overlay untouched.
  if (shape.width == 0 || shape.height == 0 ||
      shape.pixels.size() != std::size_t{shape.width} * shape.height) {
    return core::fail(fmt::format("imagem do cursor inválida: {}x{}", shape.width, shape.height));
  }
  // Must agree with pointer_texels, which picks its layout from the same is_hdr test: eight-byte
  // half-float texels or four-byte BGRA.
  const auto format = platform::is_hdr(overlay.color.space) ? platform::PixelFormat::R16G16B16A16_FLOAT
                                                            : platform::PixelFormat::B8G8R8A8_UNORM;
  if (auto done =
          overlay.port->set_image(pointer_texels(shape, overlay.color), {shape.width, shape.height}, format);
      !done) {
    return std::unexpected(platform::to_failure(done.error()));
  }
  // The image state changes only after set_image succeeded, so a failed upload keeps the previous
  // cursor and its size.
  overlay.has_image = true;
  overlay.cursor_width = shape.width;
  overlay.cursor_height = shape.height;
  return {};
}

void draw_cursor(CursorOverlay& overlay, std::int32_t x, std::int32_t y) {
  if (!overlay.has_image) return;
  overlay.port->draw(cursor_clip_rect(x, y, overlay.frame_width, overlay.frame_height, overlay.cursor_width,
                                      overlay.cursor_height));
}

}  // namespace cvx::media
