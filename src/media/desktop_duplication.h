#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/failure.h"
#include "media/cursor_shape.h"
#include "media/device.h"
#include "platform/duplication.h"

namespace cvx::media {

// One open duplication of a monitor, with the pointer as the last frames described it.
struct DesktopDuplication {
  std::vector<std::uint8_t> shape_buffer;
  std::optional<PointerShape> pointer_shape;
  std::int32_t x = 0;  // top-left of the pointer image in the desktop image
  std::int32_t y = 0;
  bool shape_changed = false;
  bool visible = false;
  std::unique_ptr<platform::IOutputDuplicator> output;
  std::shared_ptr<platform::IDevice> device;
  std::unique_ptr<platform::IOutputDuplication> duplication;  // null while access is lost
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool resized = false;
};

core::Result<DesktopDuplication> open_desktop_duplication(platform::IDuplicationSystem& system,
                                                          const D3dDevice& device,
                                                          const platform::AdapterOutput& output,
                                                          platform::MonitorId monitor);

using OnDesktopImage = std::function<void(const platform::ITexture&)>;

// Takes a new desktop image without waiting; true when on_image was called with one. Never
// fails: any problem means no image this time (lost access is re-tried next call).
bool acquire_duplication_frame(DesktopDuplication& source, const OnDesktopImage& on_image);

}  // namespace cvx::media
