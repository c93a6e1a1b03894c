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

// A device on the adapter, or on the default hardware adapter when null.
core::Result<D3dDevice> create_d3d_device(platform::IGpuSystem& gpu, const platform::IAdapter* adapter);

// The adapter and output that show the monitor.
core::Result<platform::AdapterOutput> adapter_for_monitor(platform::IGpuSystem& gpu,
                                                          platform::MonitorId monitor);

}  // namespace cvx::media
