#include "platform/video_platform.h"

#include <mfapi.h>
#include <roapi.h>
#include <windows.h>

#include "platform/windows/d3d_device.h"
#include "platform/windows/hresult_error.h"
#include "platform/windows/mf_encoder.h"
#include "platform/windows/win32_desktop.h"

namespace cvx::platform {

namespace windows {

namespace {

constexpr ULONG kMediaFoundationVersion = 0x20070;

// Media Foundation stops when the scope ends; the Windows Runtime stays initialised for the
// thread.
struct MediaFoundationScope final : IRuntimeScope {
  ~MediaFoundationScope() override { MFShutdown(); }
};

class MfMediaSystem final : public IMediaSystem {
 public:
  std::expected<std::unique_ptr<IRuntimeScope>, PlatformError> start_for_this_thread() override {
    HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    hr = MFStartup(kMediaFoundationVersion, MFSTARTUP_FULL);
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    return std::make_unique<MediaFoundationScope>();
  }

  std::expected<std::vector<std::unique_ptr<IEncoderCandidate>>, PlatformError> enum_h264_encoders(
      std::optional<Luid> adapter) override {
    return windows::enum_h264_encoders(adapter);
  }
};

class WindowsVideoPlatform final : public VideoPlatform {
 public:
  IGpuSystem& gpu() override { return gpu_; }
  IMediaSystem& media() override { return media_; }
  core::Result<std::unique_ptr<IDesktop>> open_desktop() override { return open_win32_desktop(); }

 private:
  DxgiGpuSystem gpu_;
  MfMediaSystem media_;
};

}  // namespace

}  // namespace windows

// User32 and DXGI need nothing before the first thread uses them.
void prepare_video_platform() {}

VideoPlatform& system_video_platform() {
  static windows::WindowsVideoPlatform platform;
  return platform;
}

}  // namespace cvx::platform
