#include "media/convert.h"

#include <fmt/format.h>

namespace cvx::media {

LetterboxRect fit_letterbox(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
  if (sw == 0 || sh == 0) return {};
  const std::uint64_t sw64 = sw, sh64 = sh, ow64 = ow, oh64 = oh;
  if (sh64 * ow64 < sw64 * oh64) {
    const auto height = static_cast<std::uint32_t>(sh64 * ow64 / sw64) & ~1u;
    return {0, (oh - height) / 2, ow, height};
  }
  const auto width = static_cast<std::uint32_t>(sw64 * oh64 / sh64) & ~1u;
  return {(ow - width) / 2, 0, width, oh};
}

namespace {

core::Failure stage_failure(const platform::StagedError<platform::ConverterStage>& error) {
  auto cause = platform::to_failure(error.error);
  switch (error.stage) {
    case platform::ConverterStage::Enumerator:
      return std::move(cause).wrapped("enumerador do processador de vídeo");
    case platform::ConverterStage::Processor:
      return std::move(cause).wrapped("processador de vídeo");
    default:
      return cause;
  }
}

}  // namespace

core::Result<Nv12Converter> create_nv12_converter(const D3dDevice& device, platform::PixelFormat format,
                                                  std::uint32_t sw, std::uint32_t sh, std::uint32_t ow,
                                                  std::uint32_t oh, std::uint32_t fps) {
  // A size of 0 has no aspect ratio and no pixels to convert.
  const auto box = fit_letterbox(sw, sh, ow, oh);
  if (sw == 0 || sh == 0 || ow == 0 || oh == 0 || box.width == 0 || box.height == 0) {
    return core::fail(
        fmt::format("tamanho inválido para a conversão: origem {}x{}, saída {}x{}", sw, sh, ow, oh));
  }
  if (!device.device) return core::fail("sem dispositivo de vídeo para a conversão");
  platform::ConverterSpec setup;
  setup.input_format = format;
  setup.source = {sw, sh};
  setup.output = {ow, oh};
  setup.fps = fps;
  setup.destination = {static_cast<std::int32_t>(box.x), static_cast<std::int32_t>(box.y),
                       static_cast<std::int32_t>(box.x + box.width),
                       static_cast<std::int32_t>(box.y + box.height)};
  setup.outputs = kNv12RingSize;
  auto port = device.device->create_nv12_converter(setup);
  if (!port) return std::unexpected(stage_failure(port.error()));
  return Nv12Converter{std::move(*port), 0, sw, sh};
}

core::Result<platform::TextureRef> convert_to_nv12(Nv12Converter& converter) {
  const auto i = converter.next;
  converter.next = (i + 1) % kNv12RingSize;
  if (auto done = converter.port->blt(i); !done) {
    if (is_device_lost(done.error())) return std::unexpected(video_call_failure(done.error()));
    return std::unexpected(platform::to_failure(done.error()).wrapped("VideoProcessorBlt"));
  }
  return converter.port->output(i);
}

bool next_nv12_output_held(const Nv12Converter& converter) {
  return (*converter.held)[converter.next].load();
}

platform::InputReleased hold_last_nv12_output(Nv12Converter& converter) {
  const auto index = (converter.next + kNv12RingSize - 1) % kNv12RingSize;
  (*converter.held)[index].store(true);
  return [held = converter.held, index] { (*held)[index].store(false); };
}

}  // namespace cvx::media
