/*
 * Sets up and runs the conversion of captured images into letterboxed NV12 frames.
 * create_nv12_converter fits the rotated source into the output with fit_letterbox and asks the
 * device for a converter port. For HDR colour it first tries a tone mapper in front of a BGRA
 * port. convert_to_nv12 then cycles through kNv12RingSize outputs. hold_last_nv12_output marks the
 * slot just written until its callback clears it.
 */
#include "media/convert.h"

#include <fmt/format.h>

namespace cvx::media {

LetterboxRect fit_letterbox(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
  if (sw == 0 || sh == 0) return {};
  const std::uint64_t sw64 = sw, sh64 = sh, ow64 = ow, oh64 = oh;
  // Comparing cross products in 64 bits picks the fitting side without division or overflow. A
  // wider source fills the width and gets bars above and below.
  if (sh64 * ow64 < sw64 * oh64) {
    // For example, a 1920x1080 source into 1280x1024 gives a height of 1080*1280/1920 = 720, kept
    // even by clearing the low bit, at y = (1024-720)/2 = 152.
    const auto height = static_cast<std::uint32_t>(sh64 * ow64 / sw64) & ~1u;
    return {0, (oh - height) / 2, ow, height};
  }
  // A taller source, or one of equal shape, fills the height. A 1080x1920 source into 1920x1080
  // gives 607, cleared to 606, at x = 657.
  const auto width = static_cast<std::uint32_t>(sw64 * oh64 / sh64) & ~1u;
  return {(ow - width) / 2, 0, width, oh};
}

namespace {

// The typeless format that heads the group of a DXGI format.
std::uint32_t format_group(std::uint32_t f) {
  if (f >= 9 && f <= 14) return 9;               // R16G16B16A16
  if (f >= 23 && f <= 25) return 23;             // R10G10B10A2
  if (f >= 27 && f <= 32) return 27;             // R8G8B8A8
  if (f == 87 || f == 90 || f == 91) return 90;  // B8G8R8A8
  if (f == 88 || f == 92 || f == 93) return 92;  // B8G8R8X8
  // Any other code forms a group of its own, so same_format_group matches it only with itself.
  return f;
}

}  // namespace

platform::PixelFormat converter_input_format(std::uint32_t f) {
  using platform::PixelFormat;
  switch (f) {
    case 9:
    case 10:
      return PixelFormat::R16G16B16A16_FLOAT;
    case 23:
    case 24:
      return PixelFormat::R10G10B10A2_UNORM;
    case 27:
    case 28:
    case 29:
      return PixelFormat::R8G8B8A8_UNORM;
    case 88:
    case 92:
    case 93:
      return PixelFormat::B8G8R8X8_UNORM;
    default:
      return PixelFormat::B8G8R8A8_UNORM;
  }
}

platform::Size rotated_size(platform::Size size, platform::DisplayRotation rotation) {
  using platform::DisplayRotation;
  // A quarter turn swaps width and height, so the letterbox is fitted to the image as it is shown.
  if (rotation == DisplayRotation::Rotate90 || rotation == DisplayRotation::Rotate270)
    return {size.h, size.w};
  return size;
}

bool same_format_group(std::uint32_t a, std::uint32_t b) {
  return format_group(a) == format_group(b);
}

namespace {

// A Rotation failure is wrapped with kNoRotationText, the message that is_rotation_refusal
// compares against.
core::Failure stage_failure(const platform::StagedError<platform::ConverterStage>& error) {
  auto cause = platform::to_failure(error.error);
  switch (error.stage) {
    case platform::ConverterStage::Enumerator:
      return std::move(cause).wrapped("enumerador do processador de vídeo");
    case platform::ConverterStage::Processor:
      return std::move(cause).wrapped("processador de vídeo");
    case platform::ConverterStage::Rotation:
      return std::move(cause).wrapped(kNoRotationText);
    default:
      return cause;
  }
}

// The input of HDR images, tone-mapped into the port's input before each conversion.
core::Result<void> add_tone_mapper(const D3dDevice& device, Nv12Converter& converter,
                                   platform::PixelFormat format) {
  // The HDR texture takes the converter's input size and the raw format. The tone mapper renders
  // from it into the port's input texture.
  auto input = device.device->create_texture({converter.input_width, converter.input_height}, format);
  if (!input) return std::unexpected(platform::to_failure(input.error()));
  auto mapper = device.device->create_tone_mapper(**input, converter.port->input_texture(), converter.color);
  if (!mapper) return std::unexpected(platform::to_failure(mapper.error()));
  converter.hdr_input = std::move(*input);
  converter.tone_mapper = std::move(*mapper);
  return {};
}

}  // namespace

platform::ImageColor image_color(platform::PixelFormat format, const platform::ImageColor& shown_in) {
  using platform::ColorSpace;
  auto space = ColorSpace::RgbFullG22P709;
  // R16G16B16A16_FLOAT takes RgbFullG10P709. R10G10B10A2_UNORM takes RgbFullG2084P2020 only when
  // shown_in already uses it. Everything else stays RgbFullG22P709, and the white level is always
  // copied from shown_in.
  if (format == platform::PixelFormat::R16G16B16A16_FLOAT) space = ColorSpace::RgbFullG10P709;
  if (format == platform::PixelFormat::R10G10B10A2_UNORM && shown_in.space == ColorSpace::RgbFullG2084P2020)
    space = ColorSpace::RgbFullG2084P2020;
  return {space, shown_in.sdr_white_nits};
}

bool is_rotation_refusal(const core::Failure& failure) {
  return failure.message == kNoRotationText;
}

core::Result<Nv12Converter> create_nv12_converter(const D3dDevice& device, platform::PixelFormat format,
                                                  std::uint32_t sw, std::uint32_t sh, std::uint32_t ow,
                                                  std::uint32_t oh, std::uint32_t fps,
                                                  platform::DisplayRotation rotation,
                                                  const platform::ImageColor& color) {
  // A size of 0 has no aspect ratio and no pixels to convert.
  const auto shown = rotated_size({sw, sh}, rotation);
  const auto box = fit_letterbox(shown.w, shown.h, ow, oh);
  // The box check also catches a letterbox that rounds to zero. For example, a 1x4000 source into
  // a 1x1 output gives a width of 1/4000 = 0.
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
  setup.rotation = rotation;
  // An HDR image reaches the processor tone-mapped, as BGRA.
  const bool hdr = platform::is_hdr(color.space);
  if (hdr) setup.input_format = platform::PixelFormat::B8G8R8A8_UNORM;
  auto port = device.device->create_nv12_converter(setup);
  if (!port) return std::unexpected(stage_failure(port.error()));
  Nv12Converter converter{std::move(*port), 0, sw, sh};
  converter.color = color;
  if (!hdr) return converter;
  // A failed tone mapper is not fatal: the port is rebuilt below to read the raw format directly,
  // and color_note records why.
  auto mapped = add_tone_mapper(device, converter, format);
  if (mapped) return converter;
  // The first port was built for BGRA input, so the real format is restored before the rebuild.
  setup.input_format = format;
  port = device.device->create_nv12_converter(setup);
  if (!port) return std::unexpected(stage_failure(port.error()));
  converter.port = std::move(*port);
  converter.color_note = fmt::format("imagem HDR com cores aproximadas: o mapeamento de tons falhou ({})",
                                     mapped.error().with_causes());
  return converter;
}

core::Result<platform::TextureRef> convert_to_nv12(Nv12Converter& converter) {
  const auto i = converter.next;
  // The slot advances before the blit, so even a failed blit moves on. After slot kNv12RingSize -
  // 1 it wraps back to 0.
  converter.next = (i + 1) % kNv12RingSize;
  if (converter.tone_mapper) converter.tone_mapper->render();
  if (auto done = converter.port->blt(i); !done) {
    // A lost device is reported through video_call_failure instead of the VideoProcessorBlt
    // wrapping.
    if (is_device_lost(done.error())) return std::unexpected(video_call_failure(done.error()));
    return std::unexpected(platform::to_failure(done.error()).wrapped("VideoProcessorBlt"));
  }
  return converter.port->output(i);
}

bool next_nv12_output_held(const Nv12Converter& converter) {
  return (*converter.held)[converter.next].load();
}

platform::InputReleased hold_last_nv12_output(Nv12Converter& converter) {
  // The last written slot is the one before next. Adding kNv12RingSize before the modulo keeps
  // next = 0 from wrapping below zero, so it yields the final slot.
  const auto index = (converter.next + kNv12RingSize - 1) % kNv12RingSize;
  (*converter.held)[index].store(true);
  // The callback captures the held pointer and the index by value, and clears only that slot's
  // flag.
  return [held = converter.held, index] { (*held)[index].store(false); };
}

}  // namespace cvx::media
