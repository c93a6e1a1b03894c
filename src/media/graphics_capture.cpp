#include "media/graphics_capture.h"

#include <fmt/format.h>

namespace cvx::media {

namespace {

using platform::GraphicsCaptureStage;

core::Failure open_failure(const platform::StagedError<GraphicsCaptureStage>& error, bool window) {
  auto cause = platform::to_failure(error.error);
  if (error.stage != GraphicsCaptureStage::Item) return cause;
  return std::move(cause).wrapped(window ? "essa janela não pode ser capturada (fechou?)"
                                         : "CreateForMonitor");
}

}  // namespace

core::Result<GraphicsCaptureSource> open_graphics_capture(platform::IGraphicsCaptureSystem& system,
                                                          platform::IDesktop& desktop,
                                                          const D3dDevice& device,
                                                          const VideoConfig& config) {
  if (!device.device) return core::fail("sem dispositivo de vídeo para a captura");
  std::expected<std::unique_ptr<platform::IGraphicsCaptureSession>,
                platform::StagedError<GraphicsCaptureStage>>
      session;
  bool window = false;
  if (const auto* w = std::get_if<CaptureSource::Window>(&config.source.value)) {
    window = true;
    session = system.open_window(*device.device, w->handle);
  } else {
    const auto index = std::get<CaptureSource::Monitor>(config.source.value).index;
    const auto monitors = desktop.monitors();
    if (index >= monitors.size())
      return core::fail(fmt::format("monitor {} não existe (há {})", index, monitors.size()));
    session = system.open_monitor(*device.device, monitors[index]);
  }
  if (!session) return std::unexpected(open_failure(session.error(), window));
  if (!*session) return core::fail("a captura não começou");
  GraphicsCaptureSource source;
  source.content_size = (*session)->item_size();
  source.session = std::move(*session);
  return source;
}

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
  if (*size != source.content_size) {
    source.content_size = *size;
    source.resized = true;
    (void)source.session->recreate_pool(*size);  // if it fails, the buffers keep their size and cut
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
