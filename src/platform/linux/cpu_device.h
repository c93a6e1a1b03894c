#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu.h"

namespace cvx::platform::linux_ {

// The one adapter here: the processor, whose H.264 encoder is x264. It is not flagged as
// software, so the GPU list offers it.
inline constexpr Luid kCpuLuid = 1;

class CpuAdapter final : public IAdapter {
 public:
  explicit CpuAdapter(std::u16string name);
  const AdapterDesc& desc() const override { return desc_; }

 private:
  AdapterDesc desc_;
};

// The adapter's name: the processor's model name, or "CPU".
std::u16string cpu_adapter_name();

class CpuDevice final : public IDevice {
 public:
  Luid luid() const override { return kCpuLuid; }
  std::expected<TextureRef, PlatformError> create_texture(Size size, PixelFormat format) override;
  void copy_to(const ITexture& src, ITexture& dst, std::uint32_t right, std::uint32_t bottom) override;
  std::expected<MappedImage, PlatformError> map_for_read(const ITexture& texture) override;
  std::expected<std::unique_ptr<INv12Converter>, StagedError<ConverterStage>> create_nv12_converter(
      const ConverterSpec& setup) override;
  std::expected<std::unique_ptr<ICursorOverlay>, CursorOverlayError> create_cursor_overlay(
      ITexture& target, Size frame) override;
  std::expected<std::unique_ptr<IToneMapper>, PlatformError> create_tone_mapper(
      const ITexture& source, ITexture& target, const ImageColor& color) override;
  // Memory does not go away.
  std::optional<PlatformError> removed_reason() override { return std::nullopt; }
};

// Monitors come from the window system; every one of them is shown by the processor's adapter.
class CpuGpuSystem final : public IGpuSystem {
 public:
  explicit CpuGpuSystem(std::function<std::vector<MonitorId>()> monitors);
  std::vector<AdapterRef> all_adapters() override;
  std::expected<std::unique_ptr<IDevice>, PlatformError> create_device(const IAdapter* adapter) override;
  std::expected<std::optional<AdapterOutput>, PlatformError> adapter_for_monitor(MonitorId monitor) override;

 private:
  std::function<std::vector<MonitorId>()> monitors_;
  AdapterRef adapter_;
};

}  // namespace cvx::platform::linux_
