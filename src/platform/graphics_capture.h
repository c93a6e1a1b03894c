#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "platform/desktop.h"
#include "platform/gpu.h"
#include "platform/platform_error.h"
#include "platform/texture.h"

namespace cvx::platform {

// The steps of opening a capture, so the caller can give each its context.
enum class GraphicsCaptureStage {
  Item,     // CreateForWindow / CreateForMonitor
  Device,   // the Windows Runtime device over the video device
  Pool,     // CreateFreeThreaded
  Session,  // CreateCaptureSession
  Start,    // StartCapture
};

struct SizeI {
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const SizeI&) const = default;
};

// One Direct3D11CaptureFrame, held until closed.
struct ICaptureFrame {
  virtual ~ICaptureFrame() = default;
  virtual std::expected<SizeI, PlatformError> content_size() = 0;
  // Surface -> IDirect3DDxgiInterfaceAccess -> ID3D11Texture2D.
  virtual std::expected<TextureRef, PlatformError> texture() = 0;
  // IClosable::Close; returns the buffer to the pool.
  virtual void close() = 0;
};

// A started capture session with its free-threaded pool of 2 BGRA buffers. A frame's surface has
// the pool's size; its ContentSize may be smaller or larger.
struct IGraphicsCaptureSession {
  virtual ~IGraphicsCaptureSession() = default;
  // The item's Size when the capture was opened (for a window it may include invisible borders).
  virtual SizeI item_size() const = 0;
  // TryGetNextFrame; a null frame when the pool holds none.
  virtual std::expected<std::unique_ptr<ICaptureFrame>, PlatformError> try_get_next_frame() = 0;
  // Direct3D11CaptureFramePool::Recreate with the same device, format and buffer count.
  virtual std::expected<void, PlatformError> recreate_pool(SizeI size) = 0;
  // GraphicsCaptureItem.Closed was raised: the window was closed or the monitor went away.
  virtual bool item_closed() const = 0;
};

struct IGraphicsCaptureSystem {
  virtual ~IGraphicsCaptureSystem() = default;
  // Item, device, pool, session (no border, cursor included), start.
  virtual std::expected<std::unique_ptr<IGraphicsCaptureSession>, StagedError<GraphicsCaptureStage>>
  open_window(IDevice& device, WindowId window) = 0;
  virtual std::expected<std::unique_ptr<IGraphicsCaptureSession>, StagedError<GraphicsCaptureStage>>
  open_monitor(IDevice& device, MonitorId monitor) = 0;
};

// The implementation for the system the program was built for; its objects belong to the thread
// that made them.
IGraphicsCaptureSystem& system_graphics_capture();

}  // namespace cvx::platform
