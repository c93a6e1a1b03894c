#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/failure.h"
#include "media/device.h"
#include "platform/converter.h"
#include "platform/encoder.h"
#include "platform/tone_map.h"

namespace cvx::media {

inline constexpr std::size_t kNv12RingSize = 8;

// Where the scaled source goes inside the output, in output pixels.
struct LetterboxRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const LetterboxRect&) const = default;
};

// Keeps the source's aspect ratio, centred on black bars; even sizes. A source without width
// or height gives an empty rectangle.
LetterboxRect fit_letterbox(std::uint32_t source_width, std::uint32_t source_height,
                            std::uint32_t output_width, std::uint32_t output_height);

// Which ring outputs the encoder still holds; shared with the encoder's release callbacks, which
// may run on another thread.
using Nv12Holds = std::array<std::atomic<bool>, kNv12RingSize>;

// The converter's input format for an image of that DXGI format (a game's texture, a desktop
// image): the formats it takes keep their group, every other is taken as BGRA.
platform::PixelFormat converter_input_format(std::uint32_t format);

// The size of an image turned by `rotation`: width and height change places at a quarter turn.
platform::Size rotated_size(platform::Size size, platform::DisplayRotation rotation);

// Whether one texture can be copied into another of this format: the same format, or one of the
// same typeless group (the sRGB and typeless variants of a format).
bool same_format_group(std::uint32_t a, std::uint32_t b);

// How the converter reads images of that input format from a source the system shows in
// `shown_in` (a duplicated output's colour space and SDR white; sRGB for a window or a game):
// half-float images are linear scRGB (an HDR desktop as the compositor keeps it); 10-bit ones are
// HDR10 only where the output shows HDR10, full-range RGB otherwise (a full-screen program's SDR
// back buffer); 8-bit ones are sRGB.
platform::ImageColor image_color(platform::PixelFormat format, const platform::ImageColor& shown_in);

// What the converter fails with where the video processor cannot turn a rotated display's images.
inline constexpr const char* kNoRotationText = "o processador de vídeo não gira a imagem da tela";
bool is_rotation_refusal(const core::Failure& failure);

// Turns the captured image into NV12 frames, writing a ring of outputs in turn so a frame handed
// to the encoder is overwritten only kNv12RingSize frames later, and never while the encoder
// still holds it. An HDR image is captured into a texture of its own and tone-mapped into the
// port's SDR input before each conversion.
struct Nv12Converter {
  std::unique_ptr<platform::INv12Converter> port;
  std::size_t next = 0;
  std::uint32_t input_width = 0;
  std::uint32_t input_height = 0;
  std::shared_ptr<Nv12Holds> held = std::make_shared<Nv12Holds>();
  platform::ImageColor color;  // how the numbers of the input texture are read
  platform::TextureRef hdr_input;
  std::unique_ptr<platform::IToneMapper> tone_mapper;
  // Why an HDR input's colours are only approximated: it could not be tone-mapped.
  std::optional<std::string> color_note;

  // The texture captures are copied into and the cursor is drawn onto.
  platform::ITexture& input_texture() { return hdr_input ? *hdr_input : port->input_texture(); }
};

// The source size is the input texture's; with a rotation, the image is turned clockwise before
// it is fitted into the output. An image in an HDR `color` is tone-mapped into SDR; where that
// cannot be set up, it goes as full-range RGB and the note says why.
core::Result<Nv12Converter> create_nv12_converter(
    const D3dDevice& device, platform::PixelFormat format, std::uint32_t source_width,
    std::uint32_t source_height, std::uint32_t output_width, std::uint32_t output_height, std::uint32_t fps,
    platform::DisplayRotation rotation = platform::DisplayRotation::Identity,
    const platform::ImageColor& color = {});

// Converts the input texture's current content into the next output and returns it.
core::Result<platform::TextureRef> convert_to_nv12(Nv12Converter& converter);

// Whether the output convert_to_nv12 would write next is still held by the encoder.
bool next_nv12_output_held(const Nv12Converter& converter);

// Marks the output convert_to_nv12 returned last as held; the returned function lets it go.
platform::InputReleased hold_last_nv12_output(Nv12Converter& converter);

}  // namespace cvx::media
