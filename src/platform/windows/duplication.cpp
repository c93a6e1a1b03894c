#include "platform/duplication.h"

#include <dxgi1_6.h>
#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/windows/d3d_device.h"
#include "platform/windows/hresult_error.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform {

namespace windows {

namespace {

std::unexpected<PlatformError> failed(HRESULT hr) {
  return std::unexpected(hresult_error(hr));
}

class DxgiDuplication final : public IOutputDuplication {
 public:
  explicit DxgiDuplication(ComPtr<IDXGIOutputDuplication> duplication)
      : duplication_(std::move(duplication)) {}

  std::expected<DuplicationFrame, PlatformError> acquire_next_frame() override {
    DXGI_OUTDUPL_FRAME_INFO info{};
    ComPtr<IDXGIResource> resource;
    const HRESULT hr = duplication_->AcquireNextFrame(0, &info, resource.put());
    if (FAILED(hr)) return failed(hr);
    DuplicationFrame frame;
    frame.info.last_mouse_update_time = info.LastMouseUpdateTime.QuadPart;
    frame.info.pointer_visible = info.PointerPosition.Visible != FALSE;
    frame.info.pointer_x = info.PointerPosition.Position.x;
    frame.info.pointer_y = info.PointerPosition.Position.y;
    frame.info.pointer_shape_buffer_size = info.PointerShapeBufferSize;
    if (resource) {
      if (auto texture = resource.as<ID3D11Texture2D>())
        frame.image = std::make_shared<D3dTexture>(std::move(texture));
    }
    return frame;
  }

  std::expected<PointerShapeRead, PlatformError> frame_pointer_shape(
      std::span<std::uint8_t> buffer) override {
    UINT required = 0;
    DXGI_OUTDUPL_POINTER_SHAPE_INFO info{};
    const HRESULT hr =
        duplication_->GetFramePointerShape(static_cast<UINT>(buffer.size()), buffer.data(), &required, &info);
    if (FAILED(hr)) return failed(hr);
    return PointerShapeRead{required,
                            {info.Type, info.Width, info.Height, info.Pitch, info.HotSpot.x, info.HotSpot.y}};
  }

  std::expected<void, PlatformError> release_frame() override {
    const HRESULT hr = duplication_->ReleaseFrame();
    if (FAILED(hr)) return failed(hr);
    return {};
  }

  DuplicationDesc desc() override {
    DXGI_OUTDUPL_DESC desc{};
    duplication_->GetDesc(&desc);
    DuplicationDesc out;
    if (desc.ModeDesc.Format != DXGI_FORMAT_UNKNOWN) out.format = desc.ModeDesc.Format;
    out.rotation = static_cast<DisplayRotation>(desc.Rotation);
    return out;
  }

 private:
  ComPtr<IDXGIOutputDuplication> duplication_;
};

class DxgiDuplicator final : public IOutputDuplicator {
 public:
  DxgiDuplicator(ComPtr<ID3D11Device> device, ComPtr<IDXGIOutput1> output)
      : device_(std::move(device)), output_(std::move(output)) {}

  std::expected<std::unique_ptr<IOutputDuplication>, PlatformError> duplicate(
      std::span<const PixelFormat> formats) override {
    ComPtr<IDXGIOutputDuplication> duplication;
    HRESULT hr = E_NOINTERFACE;
    if (auto output5 = output_.as<IDXGIOutput5>(); output5 && !formats.empty()) {
      std::vector<DXGI_FORMAT> supported;
      for (auto format : formats) supported.push_back(static_cast<DXGI_FORMAT>(format));
      hr = output5->DuplicateOutput1(device_.get(), 0, static_cast<UINT>(supported.size()), supported.data(),
                                     duplication.put());
    }
    // Where the newer call is refused, the older one (every image converted to BGRA) is tried;
    // when both fail, the newer call's failure is the one reported.
    if (FAILED(hr)) {
      const HRESULT first = hr;
      duplication.reset();
      hr = output_->DuplicateOutput(device_.get(), duplication.put());
      if (FAILED(hr) && first != E_NOINTERFACE) hr = first;
    }
    if (FAILED(hr)) return failed(hr);
    if (!duplication) return failed(E_POINTER);
    return std::make_unique<DxgiDuplication>(std::move(duplication));
  }

  std::expected<RectI, PlatformError> desktop_rect() override {
    DXGI_OUTPUT_DESC desc{};
    const HRESULT hr = output_->GetDesc(&desc);
    if (FAILED(hr)) return failed(hr);
    const auto& r = desc.DesktopCoordinates;
    return RectI{r.left, r.top, r.right, r.bottom};
  }

  std::expected<ColorSpace, PlatformError> color_space() override {
    HRESULT hr = S_OK;
    auto output6 = output_.as<IDXGIOutput6>(&hr);
    if (!output6) return failed(hr);
    DXGI_OUTPUT_DESC1 desc{};
    hr = output6->GetDesc1(&desc);
    if (FAILED(hr)) return failed(hr);
    return static_cast<ColorSpace>(desc.ColorSpace);
  }

  // The display path whose source is this output's GDI device names the target (the monitor) whose
  // SDR white level Windows keeps.
  std::expected<std::uint32_t, PlatformError> sdr_white_level() override {
    DXGI_OUTPUT_DESC output{};
    const HRESULT hr = output_->GetDesc(&output);
    if (FAILED(hr)) return failed(hr);
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    LONG status = ERROR_INSUFFICIENT_BUFFER;
    while (status == ERROR_INSUFFICIENT_BUFFER) {  // the paths may change between the two calls
      UINT32 path_count = 0, mode_count = 0;
      status = GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count);
      if (status != ERROR_SUCCESS) return std::unexpected(win32_error(static_cast<DWORD>(status)));
      paths.resize(path_count);
      modes.resize(mode_count);
      status = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(),
                                  nullptr);
      paths.resize(path_count);
    }
    if (status != ERROR_SUCCESS) return std::unexpected(win32_error(static_cast<DWORD>(status)));
    for (const auto& path : paths) {
      DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
      source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
      source.header.size = sizeof source;
      source.header.adapterId = path.sourceInfo.adapterId;
      source.header.id = path.sourceInfo.id;
      if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
      if (std::wcscmp(source.viewGdiDeviceName, output.DeviceName) != 0) continue;
      DISPLAYCONFIG_SDR_WHITE_LEVEL white{};
      white.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
      white.header.size = sizeof white;
      white.header.adapterId = path.targetInfo.adapterId;
      white.header.id = path.targetInfo.id;
      status = DisplayConfigGetDeviceInfo(&white.header);
      if (status != ERROR_SUCCESS) return std::unexpected(win32_error(static_cast<DWORD>(status)));
      return static_cast<std::uint32_t>(white.SDRWhiteLevel);
    }
    return std::unexpected(win32_error(ERROR_NOT_FOUND));
  }

 private:
  ComPtr<ID3D11Device> device_;
  ComPtr<IDXGIOutput1> output_;
};

class DxgiDuplicationSystem final : public IDuplicationSystem {
 public:
  std::expected<std::unique_ptr<IOutputDuplicator>, PlatformError> duplicator(IDevice& device,
                                                                              const IOutput& output,
                                                                              MonitorId) override {
    auto* d3d = dynamic_cast<D3dDevice*>(&device);
    const auto* dxgi = dynamic_cast<const DxgiOutput*>(&output);
    if (!d3d || !dxgi) return failed(E_INVALIDARG);
    return std::make_unique<DxgiDuplicator>(ComPtr<ID3D11Device>::share(d3d->device()),
                                            ComPtr<IDXGIOutput1>::share(dxgi->get()));
  }
};

}  // namespace

}  // namespace windows

IDuplicationSystem& system_duplication() {
  static windows::DxgiDuplicationSystem system;
  return system;
}

}  // namespace cvx::platform
