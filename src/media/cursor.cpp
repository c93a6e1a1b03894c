#include "media/cursor.h"

#include <fmt/format.h>

namespace cvx::media {

platform::ClipRect cursor_clip_rect(std::int32_t x, std::int32_t y, std::uint32_t fw, std::uint32_t fh,
                                    std::uint32_t cw, std::uint32_t ch) {
  const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  const auto w = static_cast<float>(fw), h = static_cast<float>(fh);
  const auto cwf = static_cast<float>(cw), chf = static_cast<float>(ch);
  return {2 * fx / w - 1, 1 - 2 * fy / h, 2 * (fx + cwf) / w - 1, 1 - 2 * (fy + chf) / h};
}

core::Result<CursorOverlay> create_cursor_overlay(const D3dDevice& device, platform::ITexture& target,
                                                  std::uint32_t frame_width, std::uint32_t frame_height) {
  if (!device.device) return core::fail("sem dispositivo de vídeo para o cursor");
  if (frame_width == 0 || frame_height == 0) {
    return core::fail(fmt::format("tamanho inválido para o cursor: {}x{}", frame_width, frame_height));
  }
  auto port = device.device->create_cursor_overlay(target, {frame_width, frame_height});
  if (!port) {
    const auto& e = port.error();
    switch (e.stage) {
      case platform::CursorStage::CompileShader:
        return core::fail(fmt::format("shader do cursor: {} {}", e.error.text, e.compiler_messages));
      case platform::CursorStage::TargetView:
        return std::unexpected(platform::to_failure(e.error).wrapped("alvo do cursor"));
      default:
        return std::unexpected(platform::to_failure(e.error));
    }
  }
  return CursorOverlay{std::move(*port), false, 0, 0, frame_width, frame_height};
}

core::Result<void> update_cursor_texture(CursorOverlay& overlay, const PointerShape& shape) {
  if (shape.width == 0 || shape.height == 0 ||
      shape.pixels.size() != std::size_t{shape.width} * shape.height) {
    return core::fail(fmt::format("imagem do cursor inválida: {}x{}", shape.width, shape.height));
  }
  if (auto done = overlay.port->set_image(shape.pixels, {shape.width, shape.height}); !done) {
    return std::unexpected(platform::to_failure(done.error()));
  }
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
