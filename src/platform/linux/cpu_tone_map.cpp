/*
 * Tone maps HDR images to SDR on the processor. create_tone_mapper accepts a half-float or 10-bit
 * packed CpuTexture source and a B8G8R8A8 CpuTexture target of the same size, and requires an HDR
 * colour space with a positive SDR white level. Each render call passes every source pixel through
 * tone_map_pixel and writes opaque 8-bit BGRA. The mapper keeps references to both textures, so
 * they must outlive it.
 */
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::platform::linux_ {

namespace {

// Each pixel through tone_map_pixel itself.
class CpuToneMapper final : public IToneMapper {
 public:
  // The textures are held by reference, while the colour description is kept in a member.
  CpuToneMapper(const CpuTexture& source, CpuTexture& target, const ImageColor& color)
      : source_(source), target_(target), color_(color) {}

  void render() override {
    // The loop bounds come from the source alone, which is safe only because creation checks that
    // both sizes are equal.
    const auto [w, h] = source_.size();
    // Scales the 0..1 range to 0..255 and rounds to nearest, with halves rounded away from zero:
    // 0.5 gives 127.5, which becomes 128.
    const auto level = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0f)); };
    for (std::uint32_t y = 0; y < h; ++y) {
      const auto* from = source_.data() + std::size_t{y} * source_.pitch();
      auto* to = target_.data() + std::size_t{y} * target_.pitch();
      for (std::uint32_t x = 0; x < w; ++x) {
        const Rgb sdr = tone_map_pixel(read(from, x), color_);
        // The target stores blue first, then green, then red, and alpha is always 255.
        to[4 * x] = level(sdr.b);
        to[4 * x + 1] = level(sdr.g);
        to[4 * x + 2] = level(sdr.r);
        to[4 * x + 3] = 255;
      }
    }
  }

 private:
  Rgb read(const std::uint8_t* row, std::uint32_t x) const {
    if (source_.format() == PixelFormat::R16G16B16A16_FLOAT) {
      std::uint16_t rgba[4];
      // Reads the pixel's four half floats, 8 bytes at a time through memcpy so alignment does not
      // matter, and drops alpha.
      std::memcpy(rgba, row + 8 * std::size_t{x}, sizeof rgba);
      return {float_from_half(rgba[0]), float_from_half(rgba[1]), float_from_half(rgba[2])};
    }
    std::uint32_t packed;
    // In the 10-bit packed layout, red is the low 10 bits, then green, then blue, and each is
    // divided by 1023: a raw 1023 gives 1.0, and 512 gives about 0.5005.
    std::memcpy(&packed, row + 4 * std::size_t{x}, sizeof packed);
    return {static_cast<float>(packed & 0x3FF) / 1023.0f, static_cast<float>(packed >> 10 & 0x3FF) / 1023.0f,
            static_cast<float>(packed >> 20 & 0x3FF) / 1023.0f};
  }

  const CpuTexture& source_;
  CpuTexture& target_;
  ImageColor color_;
};

}  // namespace

std::expected<std::unique_ptr<IToneMapper>, PlatformError> CpuDevice::create_tone_mapper(
    const ITexture& source, ITexture& target, const ImageColor& color) {
  const auto* from = dynamic_cast<const CpuTexture*>(&source);
  auto* to = dynamic_cast<CpuTexture*>(&target);
  // A failed dynamic_cast leaves a null pointer here, which makes formats false.
  const bool formats = from &&
                       (from->format() == PixelFormat::R16G16B16A16_FLOAT ||
                        from->format() == PixelFormat::R10G10B10A2_UNORM) &&
                       to && to->format() == PixelFormat::B8G8R8A8_UNORM;
  // The negated comparison rejects a NaN white level as well as zero and negative values.
  if (!formats || source.size() != target.size() || !is_hdr(color.space) || !(color.sdr_white_nits > 0)) {
    return std::unexpected(PlatformError{EINVAL, "mapeamento de tons não suportado para essas imagens"});
  }
  return std::make_unique<CpuToneMapper>(*from, *to, color);
}

}  // namespace cvx::platform::linux_
