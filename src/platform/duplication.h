#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "platform/desktop.h"
#include "platform/gpu.h"
#include "platform/platform_error.h"
#include "platform/texture.h"

namespace cvx::platform {

// Error codes the duplication reports, with their DXGI values.
inline constexpr std::int64_t kDuplicationAccessLost = hresult_code(0x887A0026);
inline constexpr std::int64_t kDuplicationWaitTimeout = hresult_code(0x887A0027);
// E_ACCESSDENIED: the secure desktop (sign-in, elevation prompt) is showing; it passes.
inline constexpr std::int64_t kDuplicationAccessDenied = hresult_code(0x80070005);
// E_POINTER: a call that succeeded without giving its object.
inline constexpr std::int64_t kNoObject = hresult_code(0x80004003);

// What DXGI_OUTDUPL_FRAME_INFO says about the pointer.
struct DuplicationFrameInfo {
  std::int64_t last_mouse_update_time = 0;  // 0: the pointer did not change
  bool pointer_visible = false;
  std::int32_t pointer_x = 0;  // top-left of the pointer image, in output pixels
  std::int32_t pointer_y = 0;
  std::uint32_t pointer_shape_buffer_size = 0;  // 0: no new shape
};

// DXGI_OUTDUPL_POINTER_SHAPE_INFO.
struct PointerShapeInfo {
  std::uint32_t type = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pitch = 0;
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
};

struct DuplicationFrame {
  DuplicationFrameInfo info;
  TextureRef image;  // the desktop resource; null when the frame came without one
};

// DXGI_OUTDUPL_DESC: the mode's format and how the output rotates the desktop image (images are
// delivered unrotated).
struct DuplicationDesc {
  std::uint32_t format = static_cast<std::uint32_t>(PixelFormat::B8G8R8A8_UNORM);
  DisplayRotation rotation = DisplayRotation::Identity;
};

struct PointerShapeRead {
  std::uint32_t required_size = 0;
  PointerShapeInfo info;
};

// One IDXGIOutputDuplication. A frame acquired must be released before the next acquire.
struct IOutputDuplication {
  virtual ~IOutputDuplication() = default;
  // AcquireNextFrame with a time-out of 0 ms.
  virtual std::expected<DuplicationFrame, PlatformError> acquire_next_frame() = 0;
  // GetFramePointerShape into the buffer, for the frame being held.
  virtual std::expected<PointerShapeRead, PlatformError> frame_pointer_shape(
      std::span<std::uint8_t> buffer) = 0;
  // ReleaseFrame.
  virtual std::expected<void, PlatformError> release_frame() = 0;
  // GetDesc.
  virtual DuplicationDesc desc() = 0;
};

// An output bound to the video device, duplicated anew after access was lost.
struct IOutputDuplicator {
  virtual ~IOutputDuplicator() = default;
  // IDXGIOutput5::DuplicateOutput1 with these formats where the system has it (full-screen
  // images then keep one of them instead of being converted to BGRA, and HDR desktops can be
  // duplicated), IDXGIOutput1::DuplicateOutput otherwise.
  virtual std::expected<std::unique_ptr<IOutputDuplication>, PlatformError> duplicate(
      std::span<const PixelFormat> formats) = 0;
  // GetDesc: the output's desktop coordinates.
  virtual std::expected<RectI, PlatformError> desktop_rect() = 0;
  // IDXGIOutput6::GetDesc1's ColorSpace: how the output shows the desktop (HDR10 with HDR on).
  virtual std::expected<ColorSpace, PlatformError> color_space() = 0;
  // The SDR white level of the output's monitor in thousandths of 80 nits, 1000 being 80 nits
  // (DisplayConfigGetDeviceInfo with DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL).
  virtual std::expected<std::uint32_t, PlatformError> sdr_white_level() = 0;
};

struct IDuplicationSystem {
  virtual ~IDuplicationSystem() = default;
  // Binds the output that shows `monitor` (its handle now) to the device; nothing is duplicated yet.
  virtual std::expected<std::unique_ptr<IOutputDuplicator>, PlatformError> duplicator(IDevice& device,
                                                                                      const IOutput& output,
                                                                                      MonitorId monitor) = 0;
};

// The implementation for the system the program was built for; its objects belong to the thread
// that made them.
IDuplicationSystem& system_duplication();

}  // namespace cvx::platform
