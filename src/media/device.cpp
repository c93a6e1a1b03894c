#include "media/device.h"

namespace cvx::media {

bool is_device_lost(const platform::PlatformError& error) {
  return error.code == platform::kDeviceRemoved || error.code == platform::kDeviceReset;
}

core::Failure video_call_failure(const platform::PlatformError& error) {
  auto failure = platform::to_failure(error);
  if (is_device_lost(error)) return std::move(failure).wrapped(kDeviceLostText);
  return failure;
}

core::Result<void> check_device(const D3dDevice& device) {
  auto reason = device.device->removed_reason();
  if (!reason) return {};
  return std::unexpected(platform::to_failure(*reason).wrapped(kDeviceLostText));
}

core::Result<D3dDevice> create_d3d_device(platform::IGpuSystem& gpu, const platform::IAdapter* adapter) {
  auto device = gpu.create_device(adapter);
  if (!device) return std::unexpected(platform::to_failure(device.error()));
  if (!*device) return core::fail("o dispositivo de vídeo não foi criado");
  const auto luid = (*device)->luid();
  return D3dDevice{std::shared_ptr<platform::IDevice>(std::move(*device)), luid};
}

core::Result<platform::AdapterOutput> adapter_for_monitor(platform::IGpuSystem& gpu,
                                                          platform::MonitorId monitor) {
  auto found = gpu.adapter_for_monitor(monitor);
  if (!found) return std::unexpected(platform::to_failure(found.error()));
  if (!*found) return core::fail("não achei a placa de vídeo deste monitor");
  return std::move(**found);
}

}  // namespace cvx::media
