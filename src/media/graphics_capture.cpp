#include "media/graphics_capture.h"

#include <algorithm>

namespace cvx::media {

namespace {

using platform::GraphicsCaptureStage;
using OpenedSession = std::expected<std::unique_ptr<platform::IGraphicsCaptureSession>,
                                    platform::StagedError<GraphicsCaptureStage>>;

// The source of a session that opened; a failure of the item's step carries `item_context`.
core::Result<GraphicsCaptureSource> capture_of(const D3dDevice& device, OpenedSession session,
                                               const char* item_context) {
  if (!session) {
    auto cause = platform::to_failure(session.error().error);
    if (session.error().stage != GraphicsCaptureStage::Item) return std::unexpected(std::move(cause));
    return std::unexpected(std::move(cause).wrapped(item_context));
  }
  if (!*session) return core::fail("a captura não começou");
  GraphicsCaptureSource source;
  source.device = device.device;
  source.content_size = (*session)->item_size();
  source.session = std::move(*session);
  return source;
}

}  // namespace

core::Result<GraphicsCaptureSource> open_window_capture(platform::IGraphicsCaptureSystem& system,
                                                        const D3dDevice& device, platform::WindowId window) {
  if (!device.device) return core::fail("sem dispositivo de vídeo para a captura");
  return capture_of(device, system.open_window(*device.device, window),
                    "essa janela não pode ser capturada (fechou?)");
}

core::Result<GraphicsCaptureSource> open_monitor_capture(platform::IGraphicsCaptureSystem& system,
                                                         const D3dDevice& device,
                                                         platform::MonitorId monitor) {
  if (!device.device) return core::fail("sem dispositivo de vídeo para a captura");
  return capture_of(device, system.open_monitor(*device.device, monitor), "CreateForMonitor");
}

namespace {

// The picture of the frame (as much of `content` as its surface holds) into `held`, reused while
// it has that size. False when there is nothing to copy or no texture for it.
bool copy_into_held(GraphicsCaptureSource& source, platform::ICaptureFrame& frame, platform::SizeI content) {
  auto texture = frame.texture();
  if (!texture || !*texture || !source.device) return false;
  const auto surface = (*texture)->size();
  const platform::Size part{std::min(static_cast<std::uint32_t>(content.w), surface.w),
                            std::min(static_cast<std::uint32_t>(content.h), surface.h)};
  if (!source.held || source.held->size() != part || source.held->format() != (*texture)->format()) {
    auto made = source.device->create_texture(part, (*texture)->format());
    if (!made || !*made) return false;
    source.held = std::move(*made);
  }
  source.device->copy_to(**texture, *source.held, part.w, part.h);
  source.held_content = part;
  return true;
}

}  // namespace

std::optional<GraphicsCaptureFrame> next_graphics_capture_frame(GraphicsCaptureSource& source) {
  std::unique_ptr<platform::ICaptureFrame> newest;
  for (;;) {
    auto next = source.session->try_get_next_frame();
    if (!next || !*next) break;
    if (newest) newest->close();
    newest = std::move(*next);
  }
  if (!newest) return std::nullopt;
  // The item's Size is never compared: for a window it may include borders no frame shows.
  auto size = newest->content_size();
  if (!size) size = source.content_size;
  if (size->w <= 0 || size->h <= 0) {
    newest->close();
    return std::nullopt;
  }
  const bool resize = *size != source.content_size;
  if (resize) {
    source.content_size = *size;
    source.resized = true;
  }
  if (source.resized) {
    // Copy, close, then make the pool anew: Recreate wants every frame of the pool closed.
    const bool copied = copy_into_held(source, *newest, *size);
    newest->close();
    newest.reset();
    if (resize)
      (void)source.session->recreate_pool(*size);  // if it fails, the buffers keep their size and cut
    if (!copied) return std::nullopt;
    return GraphicsCaptureFrame{nullptr, source.held, source.held_content};
  }
  auto texture = newest->texture();
  if (!texture || !*texture) {
    newest->close();
    return std::nullopt;
  }
  const platform::Size content{static_cast<std::uint32_t>(size->w), static_cast<std::uint32_t>(size->h)};
  return GraphicsCaptureFrame{std::move(newest), std::move(*texture), content};
}

void close_graphics_capture(GraphicsCaptureFrame frame) {
  frame.texture.reset();
  if (frame.frame) frame.frame->close();
}

}  // namespace cvx::media
