#include "platform/video_platform.h"

#include "platform/linux/cpu_device.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x264_encoder.h"

namespace cvx::platform {

namespace linux_ {

namespace {

struct NoRuntime final : IRuntimeScope {};

// Nothing to start per thread; the one encoder is x264, shown by the processor's adapter.
class LinuxMediaSystem final : public IMediaSystem {
 public:
  std::expected<std::unique_ptr<IRuntimeScope>, PlatformError> start_for_this_thread() override {
    return std::make_unique<NoRuntime>();
  }

  std::expected<std::vector<std::unique_ptr<IEncoderCandidate>>, PlatformError> enum_h264_encoders(
      std::optional<Luid> adapter) override {
    std::vector<std::unique_ptr<IEncoderCandidate>> out;
    if (!adapter || *adapter == kCpuLuid) out.push_back(make_x264_candidate());
    return out;
  }
};

class LinuxVideoPlatform final : public VideoPlatform {
 public:
  LinuxVideoPlatform()
      : gpu_([] {
          auto desktop = open_x11_desktop();
          if (!desktop) return std::vector<MonitorId>{};
          return (*desktop)->monitors();
        }) {}

  IGpuSystem& gpu() override { return gpu_; }
  IMediaSystem& media() override { return media_; }
  core::Result<std::unique_ptr<IDesktop>> open_desktop() override { return open_x11_desktop(); }

 private:
  CpuGpuSystem gpu_;
  LinuxMediaSystem media_;
};

}  // namespace

}  // namespace linux_

void prepare_video_platform() {
  linux_::prepare_x_threads();
}

VideoPlatform& system_video_platform() {
  static linux_::LinuxVideoPlatform platform;
  return platform;
}

}  // namespace cvx::platform
