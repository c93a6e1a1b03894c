#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"

namespace cvx::platform::linux_ {

namespace {

// Blends the cursor into the target: colour = src·a + dst·(1−a), alpha = a + dst_a·(1−a).
class CpuCursorOverlay final : public ICursorOverlay {
 public:
  CpuCursorOverlay(CpuTexture& target, Size frame) : target_(target), frame_(frame) {}

  // Only BGRA: the targets here are never in an HDR encoding.
  std::expected<void, PlatformError> set_image(std::span<const std::uint8_t> texels, Size size,
                                               PixelFormat format) override {
    if (format != PixelFormat::B8G8R8A8_UNORM || size.w == 0 || size.h == 0 ||
        texels.size() != std::size_t{size.w} * size.h * 4) {
      return std::unexpected(PlatformError{EINVAL, "imagem do cursor inválida"});
    }
    image_.resize(std::size_t{size.w} * size.h);
    std::memcpy(image_.data(), texels.data(), texels.size());
    size_ = size;
    return {};
  }

  void draw(const ClipRect& rect) override {
    if (image_.empty()) return;
    // Back from clip coordinates to pixels; the viewport is the frame.
    const auto fw = static_cast<double>(frame_.w), fh = static_cast<double>(frame_.h);
    const long x0 = std::lround((rect.x0 + 1.0) * fw / 2), x1 = std::lround((rect.x1 + 1.0) * fw / 2);
    const long y0 = std::lround((1.0 - rect.y0) * fh / 2), y1 = std::lround((1.0 - rect.y1) * fh / 2);
    if (x1 <= x0 || y1 <= y0) return;
    const long limit_w = std::min<long>(frame_.w, target_.size().w);
    const long limit_h = std::min<long>(frame_.h, target_.size().h);
    const bool rgba = target_.format() == PixelFormat::R8G8B8A8_UNORM;
    for (long y = std::max(0L, y0); y < std::min(y1, limit_h); ++y) {
      const auto sy = static_cast<std::size_t>((y - y0) * static_cast<long>(size_.h) / (y1 - y0));
      std::uint8_t* row = target_.data() + static_cast<std::size_t>(y) * target_.pitch();
      for (long x = std::max(0L, x0); x < std::min(x1, limit_w); ++x) {
        const auto sx = static_cast<std::size_t>((x - x0) * static_cast<long>(size_.w) / (x1 - x0));
        const std::uint32_t p = image_[sy * size_.w + sx];
        const std::uint32_t a = p >> 24;
        if (a == 0) continue;
        std::uint8_t* d = row + static_cast<std::size_t>(x) * 4;
        const std::uint32_t c[3] = {p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF};  // B, G, R
        for (int i = 0; i < 3; ++i) {
          auto& dst = d[rgba ? 2 - i : i];
          dst = static_cast<std::uint8_t>((c[i] * a + dst * (255 - a) + 127) / 255);
        }
        d[3] = static_cast<std::uint8_t>(a + (d[3] * (255 - a) + 127) / 255);
      }
    }
  }

 private:
  CpuTexture& target_;
  Size frame_;
  std::vector<std::uint32_t> image_;
  Size size_;
};

}  // namespace

std::expected<std::unique_ptr<ICursorOverlay>, CursorOverlayError> CpuDevice::create_cursor_overlay(
    ITexture& target, Size frame) {
  auto* cpu = dynamic_cast<CpuTexture*>(&target);
  const bool four_bytes =
      cpu && (cpu->format() == PixelFormat::B8G8R8A8_UNORM || cpu->format() == PixelFormat::B8G8R8X8_UNORM ||
              cpu->format() == PixelFormat::R8G8B8A8_UNORM);
  if (!four_bytes) {
    return std::unexpected(
        CursorOverlayError{CursorStage::TargetView, {EINVAL, "formato do alvo não suportado"}, {}});
  }
  return std::make_unique<CpuCursorOverlay>(*cpu, frame);
}

}  // namespace cvx::platform::linux_
