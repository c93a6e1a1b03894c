#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "platform/linux/cpu_device.h"
#include "platform/linux/cpu_texture.h"
#include "platform/linux/rgb_to_nv12.h"

namespace cvx::platform::linux_ {

namespace {

// Converts the input to NV12 at its own size (exact BT.709 arithmetic), then scales the planes
// into the destination rectangle; the bars, filled once, stay black. The rectangle's origin is
// rounded down to even so the chroma planes line up.
//
// A desktop changes in a few rows between frames, so only the pairs of rows that differ from the
// input last converted are converted again: each output of the ring (and the staging image)
// keeps the list of pairs it has not been given yet.
class CpuNv12Converter final : public INv12Converter {
 public:
  explicit CpuNv12Converter(const ConverterSpec& setup)
      : setup_(setup), input_(std::make_shared<CpuTexture>(setup.source, setup.input_format)) {
    for (std::size_t i = 0; i < setup.outputs; ++i) {
      auto out = std::make_shared<CpuTexture>(setup.output, PixelFormat::NV12);
      std::memset(out->data(), 16, std::size_t{out->pitch()} * setup.output.h);
      std::memset(out->uv(), 128, std::size_t{out->pitch()} * out->uv_rows());
      outputs_.push_back(std::move(out));
    }
    const auto& d = setup.destination;
    left_ = static_cast<std::uint32_t>(d.left) & ~1u;
    top_ = static_cast<std::uint32_t>(d.top) & ~1u;
    width_ = std::min<std::uint32_t>(static_cast<std::uint32_t>(d.right - d.left), setup.output.w - left_);
    height_ = std::min<std::uint32_t>(static_cast<std::uint32_t>(d.bottom - d.top), setup.output.h - top_);
    direct_ = setup.source.w == width_ && setup.source.h == height_ && left_ == 0 && top_ == 0;
    if (!is_bgra(setup.input_format)) bgra_.assign(std::size_t{setup.source.w} * setup.source.h * 4, 0);
    const std::size_t pairs = (setup.source.h + 1) / 2;
    stale_.assign(setup.outputs + 1, std::vector<bool>(pairs, true));  // the last one: staging
    if (!direct_) {
      staging_ = std::make_unique<CpuTexture>(setup.source, PixelFormat::NV12);
      const std::size_t source_chroma = std::size_t{(setup.source.w + 1) / 2} * ((setup.source.h + 1) / 2);
      const std::size_t dest_chroma = std::size_t{width_ / 2} * (height_ / 2);
      src_u_.resize(source_chroma), src_v_.resize(source_chroma);
      dst_u_.resize(dest_chroma), dst_v_.resize(dest_chroma);
    }
  }

  ITexture& input_texture() override { return *input_; }
  TextureRef output(std::size_t index) override { return outputs_.at(index); }

  std::expected<void, PlatformError> blt(std::size_t index) override {
    if (index >= outputs_.size()) return std::unexpected(PlatformError{EINVAL, "saída fora do anel"});
    auto& out = *outputs_[index];
    const auto [sw, sh] = setup_.source;
    const std::uint8_t* src = input_->data();
    std::uint32_t src_pitch = input_->pitch();
    if (!is_bgra(setup_.input_format)) {
      if (!to_bgra()) return std::unexpected(PlatformError{EINVAL, "formato de entrada não suportado"});
      src = bgra_.data();
      src_pitch = sw * 4;
    }
    note_changed_rows(src, src_pitch);
    if (direct_) {
      convert_stale(stale_[index], src, src_pitch, out);
      return {};
    }
    auto& s = *staging_;
    convert_stale(stale_.back(), src, src_pitch, s);
    // Plane by plane: libyuv's interleaved scalers lose a level or two at the extremes.
    const std::uint32_t suw = (sw + 1) / 2, suh = (sh + 1) / 2, duw = width_ / 2, duh = height_ / 2;
    libyuv::SplitUVPlane(s.uv(), static_cast<int>(s.pitch()), src_u_.data(), static_cast<int>(suw),
                         src_v_.data(), static_cast<int>(suw), static_cast<int>(suw), static_cast<int>(suh));
    const int pitch = static_cast<int>(out.pitch());
    libyuv::ScalePlane(s.data(), static_cast<int>(s.pitch()), static_cast<int>(sw), static_cast<int>(sh),
                       out.data() + std::size_t{top_} * out.pitch() + left_, pitch, static_cast<int>(width_),
                       static_cast<int>(height_), libyuv::kFilterBilinear);
    libyuv::ScalePlane(src_u_.data(), static_cast<int>(suw), static_cast<int>(suw), static_cast<int>(suh),
                       dst_u_.data(), static_cast<int>(duw), static_cast<int>(duw), static_cast<int>(duh),
                       libyuv::kFilterBilinear);
    libyuv::ScalePlane(src_v_.data(), static_cast<int>(suw), static_cast<int>(suw), static_cast<int>(suh),
                       dst_v_.data(), static_cast<int>(duw), static_cast<int>(duw), static_cast<int>(duh),
                       libyuv::kFilterBilinear);
    libyuv::MergeUVPlane(dst_u_.data(), static_cast<int>(duw), dst_v_.data(), static_cast<int>(duw),
                         out.uv() + std::size_t{top_ / 2} * out.pitch() + left_, pitch, static_cast<int>(duw),
                         static_cast<int>(duh));
    return {};
  }

 private:
  // Compares the input with the copy of the one last converted, pair of rows by pair of rows;
  // every pair that differs becomes stale for every output and for the staging image.
  void note_changed_rows(const std::uint8_t* src, std::uint32_t src_pitch) {
    const auto [sw, sh] = setup_.source;
    const std::size_t row = std::size_t{sw} * 4;
    const bool first = previous_.empty();
    if (first) previous_.resize(row * sh);
    for (std::uint32_t y = 0; y < sh; ++y) {
      const auto* now = src + std::size_t{y} * src_pitch;
      auto* before = previous_.data() + y * row;
      if (!first && std::memcmp(now, before, row) == 0) continue;
      std::memcpy(before, now, row);
      for (auto& stale : stale_) stale[y / 2] = true;
    }
  }

  // Converts the runs of stale pairs of rows into the NV12 image `to` of the source's size.
  void convert_stale(std::vector<bool>& stale, const std::uint8_t* src, std::uint32_t src_pitch,
                     CpuTexture& to) {
    const auto [sw, sh] = setup_.source;
    for (std::size_t p = 0; p < stale.size();) {
      if (!stale[p]) {
        ++p;
        continue;
      }
      std::size_t end = p;
      while (end < stale.size() && stale[end]) stale[end++] = false;
      const auto y0 = static_cast<std::uint32_t>(2 * p);
      const auto y1 = std::min<std::uint32_t>(static_cast<std::uint32_t>(2 * end), sh);
      bgra_to_nv12_bt709(src + std::size_t{y0} * src_pitch, src_pitch,
                         to.data() + std::size_t{y0} * to.pitch(), to.pitch(), to.uv() + p * to.pitch(),
                         to.pitch(), sw, y1 - y0);
      p = end;
    }
  }

  static bool is_bgra(PixelFormat f) {
    return f == PixelFormat::B8G8R8A8_UNORM || f == PixelFormat::B8G8R8X8_UNORM;
  }

  bool to_bgra() {
    const auto [w, h] = setup_.source;
    const int iw = static_cast<int>(w), ih = static_cast<int>(h), pitch = static_cast<int>(input_->pitch());
    switch (setup_.input_format) {
      case PixelFormat::R8G8B8A8_UNORM:
        return libyuv::ABGRToARGB(input_->data(), pitch, bgra_.data(), iw * 4, iw, ih) == 0;
      case PixelFormat::R10G10B10A2_UNORM:
        return libyuv::AB30ToARGB(input_->data(), pitch, bgra_.data(), iw * 4, iw, ih) == 0;
      case PixelFormat::R16G16B16A16_FLOAT:
        rgba_half_to_bgra(input_->data(), input_->pitch(), bgra_.data(), w * 4, w, h);
        return true;
      default:
        return false;
    }
  }

  ConverterSpec setup_;
  std::shared_ptr<CpuTexture> input_;
  std::vector<std::shared_ptr<CpuTexture>> outputs_;
  std::vector<std::uint8_t> bgra_;                           // the input in BGRA, for the other input formats
  std::unique_ptr<CpuTexture> staging_;                      // the input in NV12 at the source size
  std::vector<std::uint8_t> src_u_, src_v_, dst_u_, dst_v_;  // chroma planes around the scaling
  std::vector<std::uint8_t> previous_;    // the input last converted, rows of width × 4 bytes
  std::vector<std::vector<bool>> stale_;  // per output, then staging: pairs of rows not yet converted
  std::uint32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool direct_ = false;
};

bool supported_input(PixelFormat f) {
  switch (f) {
    case PixelFormat::B8G8R8A8_UNORM:
    case PixelFormat::B8G8R8X8_UNORM:
    case PixelFormat::R8G8B8A8_UNORM:
    case PixelFormat::R10G10B10A2_UNORM:
    case PixelFormat::R16G16B16A16_FLOAT:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::expected<std::unique_ptr<INv12Converter>, StagedError<ConverterStage>> CpuDevice::create_nv12_converter(
    const ConverterSpec& setup) {
  const auto& d = setup.destination;
  const bool inside = d.left >= 0 && d.top >= 0 && d.right > d.left && d.bottom > d.top &&
                      static_cast<std::uint32_t>(d.right) <= setup.output.w &&
                      static_cast<std::uint32_t>(d.bottom) <= setup.output.h;
  if (setup.source.w == 0 || setup.source.h == 0 || setup.output.w == 0 || setup.output.h == 0 || !inside) {
    return std::unexpected(
        StagedError<ConverterStage>{ConverterStage::Enumerator, {EINVAL, "tamanhos inválidos"}});
  }
  // The X server's images are never turned.
  if (setup.rotation != DisplayRotation::Identity && setup.rotation != DisplayRotation::Unspecified) {
    return std::unexpected(StagedError<ConverterStage>{ConverterStage::Rotation, {ENOTSUP, "sem rotação"}});
  }
  if (!supported_input(setup.input_format)) {
    return std::unexpected(StagedError<ConverterStage>{ConverterStage::InputTexture,
                                                       {EINVAL, "formato de entrada não suportado"}});
  }
  return std::make_unique<CpuNv12Converter>(setup);
}

}  // namespace cvx::platform::linux_
