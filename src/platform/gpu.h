#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/converter.h"
#include "platform/cursor.h"
#include "platform/desktop.h"
#include "platform/encoder.h"
#include "platform/platform_error.h"
#include "platform/texture.h"
#include "platform/tone_map.h"

namespace cvx::platform {

using Luid = std::uint64_t;

inline constexpr std::uint32_t kAdapterFlagSoftware = 2;

// The device is gone: the GPU was removed, or its driver reset or updated.
inline constexpr std::int64_t kDeviceRemoved = hresult_code(0x887A0005);  // DXGI_ERROR_DEVICE_REMOVED
inline constexpr std::int64_t kDeviceReset = hresult_code(0x887A0007);    // DXGI_ERROR_DEVICE_RESET

struct AdapterDesc {
  std::u16string name;  // the adapter's description, up to its first zero unit
  std::uint64_t dedicated_video_memory = 0;
  Luid luid = 0;
  std::uint32_t flags = 0;
};

struct IAdapter {
  virtual const AdapterDesc& desc() const = 0;
  virtual ~IAdapter() = default;
};
using AdapterRef = std::shared_ptr<IAdapter>;

// An adapter's output that shows one monitor.
struct IOutput {
  virtual ~IOutput() = default;
};

struct AdapterOutput {
  AdapterRef adapter;
  std::shared_ptr<IOutput> output;
};

// The video device: textures, copies, and the objects that work on its textures. Created and
// used on one thread.
struct IDevice {
  virtual ~IDevice() = default;
  virtual Luid luid() const = 0;
  virtual std::expected<TextureRef, PlatformError> create_texture(Size size, PixelFormat format) = 0;
  // CopySubresourceRegion of the box (0, 0, right, bottom); textures of different pixel sizes
  // are left alone, as the GPU ignores an invalid copy.
  virtual void copy_to(const ITexture& src, ITexture& dst, std::uint32_t right, std::uint32_t bottom) = 0;
  virtual std::expected<MappedImage, PlatformError> map_for_read(const ITexture& texture) = 0;
  virtual std::expected<std::unique_ptr<INv12Converter>, StagedError<ConverterStage>> create_nv12_converter(
      const ConverterSpec& setup) = 0;
  virtual std::expected<std::unique_ptr<ICursorOverlay>, CursorOverlayError> create_cursor_overlay(
      ITexture& target, Size frame) = 0;
  // Draws `source`, an image in `color` (an HDR one), into `target`, a B8G8R8A8 texture of the same
  // size, on each render.
  virtual std::expected<std::unique_ptr<IToneMapper>, PlatformError> create_tone_mapper(
      const ITexture& source, ITexture& target, const ImageColor& color) = 0;
  // GetDeviceRemovedReason: why the device stopped working, or nothing while it works.
  virtual std::optional<PlatformError> removed_reason() = 0;
};

struct IGpuSystem {
  virtual ~IGpuSystem() = default;
  // Every adapter in enumeration order (unreadable ones skipped); empty when none can be reached.
  virtual std::vector<AdapterRef> all_adapters() = 0;
  // A device on the adapter, or on the default hardware adapter when null.
  virtual std::expected<std::unique_ptr<IDevice>, PlatformError> create_device(const IAdapter* adapter) = 0;
  // The adapter and output that show the monitor; nullopt when no adapter does.
  virtual std::expected<std::optional<AdapterOutput>, PlatformError> adapter_for_monitor(
      MonitorId monitor) = 0;
};

// Held while the media runtime is started on a thread; stops it when dropped.
struct IRuntimeScope {
  virtual ~IRuntimeScope() = default;
};

struct IMediaSystem {
  virtual ~IMediaSystem() = default;
  // RoInitialize(MTA) and MFStartup for the calling thread.
  virtual std::expected<std::unique_ptr<IRuntimeScope>, PlatformError> start_for_this_thread() = 0;
  // MFTEnum2 of the hardware H.264 encoders taking NV12, of one adapter or of all.
  virtual std::expected<std::vector<std::unique_ptr<IEncoderCandidate>>, PlatformError> enum_h264_encoders(
      std::optional<Luid> adapter) = 0;
};

}  // namespace cvx::platform
