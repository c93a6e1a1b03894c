#pragma once

#include <memory>

#include "core/failure.h"
#include "platform/gpu.h"

namespace cvx::media {

// The video thread's device and the LUID of the adapter it runs on.
struct D3dDevice {
  std::shared_ptr<platform::IDevice> device;
  platform::Luid luid = 0;
};

// What the user reads when the GPU went away under the video thread.
inline constexpr const char* kDeviceLostText = "a placa de vídeo foi removida ou reiniciada (driver)";

bool is_device_lost(const platform::PlatformError& error);

// The failure of a video call: a lost device gets kDeviceLostText with the system's text as its
// cause; anything else is the system's text.
core::Failure video_call_failure(const platform::PlatformError& error);

// The device's removal, if it happened: a copy reports nothing, the device does.
core::Result<void> check_device(const D3dDevice& device);

// A device on the adapter, or on the default hardware adapter when null.
core::Result<D3dDevice> create_d3d_device(platform::IGpuSystem& gpu, const platform::IAdapter* adapter);

// The adapter and output that show the monitor.
core::Result<platform::AdapterOutput> adapter_for_monitor(platform::IGpuSystem& gpu,
                                                          platform::MonitorId monitor);

}  // namespace cvx::media
