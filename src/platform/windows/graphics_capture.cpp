#include "platform/graphics_capture.h"

#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <string_view>

#include "platform/windows/com_object.h"
#include "platform/windows/d3d_device.h"
#include "platform/windows/hresult_error.h"
#include "platform/windows/winrt_capture.h"

namespace cvx::platform {

namespace windows {

namespace {

using Staged = StagedError<GraphicsCaptureStage>;

constexpr HRESULT kObjectClosed = static_cast<HRESULT>(0x80000013);  // RO_E_CLOSED
constexpr std::int32_t kPoolBuffers = 2;

std::unexpected<Staged> failed(GraphicsCaptureStage stage, HRESULT hr) {
  return std::unexpected(Staged{stage, hresult_error(hr)});
}

// The activation factory of a Windows Runtime class, as interface T.
template <class T>
ComPtr<T> activation_factory(std::u16string_view class_name, HRESULT* result) {
  HSTRING name = nullptr;
  *result = WindowsCreateString(reinterpret_cast<const wchar_t*>(class_name.data()),
                                static_cast<UINT32>(class_name.size()), &name);
  ComPtr<T> factory;
  if (SUCCEEDED(*result)) {
    *result = RoGetActivationFactory(name, __uuidof(T), factory.put_void());
    WindowsDeleteString(name);
  }
  if (FAILED(*result)) factory.reset();
  return factory;
}

template <class T>
void close(const ComPtr<T>& object) {
  if (auto closable = object.template as<wgc::IClosable>()) closable->Close();
}

class WgcFrame final : public ICaptureFrame {
 public:
  explicit WgcFrame(ComPtr<wgc::IDirect3D11CaptureFrame> frame) : frame_(std::move(frame)) {}
  ~WgcFrame() override { close(); }

  std::expected<SizeI, PlatformError> content_size() override {
    if (!frame_) return std::unexpected(hresult_error(kObjectClosed));
    wgc::SizeInt32 size{};
    const HRESULT hr = frame_->get_ContentSize(&size);
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    return SizeI{size.Width, size.Height};
  }

  std::expected<TextureRef, PlatformError> texture() override {
    if (!frame_) return std::unexpected(hresult_error(kObjectClosed));
    ComPtr<IInspectable> surface;
    HRESULT hr = frame_->get_Surface(surface.put());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    auto access = surface.as<wgc::IDirect3DDxgiInterfaceAccess>(&hr);
    if (!access) return std::unexpected(hresult_error(hr));
    ComPtr<ID3D11Texture2D> texture;
    hr = access->GetInterface(__uuidof(ID3D11Texture2D), texture.put_void());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    if (!texture) return std::unexpected(hresult_error(E_POINTER));
    return std::make_shared<D3dTexture>(std::move(texture));
  }

  void close() override {
    if (!frame_) return;
    windows::close(frame_);
    frame_.reset();
  }

 private:
  ComPtr<wgc::IDirect3D11CaptureFrame> frame_;
};

// Raised by the system on any thread when the window closes or the monitor goes away; it only
// sets a flag the video thread reads.
class ItemClosedHandler final : public ComObject<wgc::IItemClosedHandler, IAgileObject> {
 public:
  explicit ItemClosedHandler(std::shared_ptr<std::atomic<bool>> closed) : closed_(std::move(closed)) {}
  HRESULT STDMETHODCALLTYPE Invoke(wgc::IGraphicsCaptureItem*, IInspectable*) override {
    closed_->store(true);
    return S_OK;
  }

 private:
  std::shared_ptr<std::atomic<bool>> closed_;
};

class WgcSession final : public IGraphicsCaptureSession {
 public:
  WgcSession(ComPtr<wgc::IDirect3DDevice> device, ComPtr<wgc::IDirect3D11CaptureFramePool> pool,
             ComPtr<wgc::IGraphicsCaptureSession> session, ComPtr<wgc::IGraphicsCaptureItem> item, SizeI size)
      : device_(std::move(device)),
        pool_(std::move(pool)),
        session_(std::move(session)),
        item_(std::move(item)),
        size_(size) {
    auto* handler = new ItemClosedHandler(closed_);
    watching_ = SUCCEEDED(item_->add_Closed(handler, &token_));
    handler->Release();  // the item keeps its own reference while it watches
  }

  // Closing stops the capture at once instead of whenever the system drops its last reference.
  ~WgcSession() override {
    if (watching_) item_->remove_Closed(token_);
    close(session_);
    close(pool_);
  }

  SizeI item_size() const override { return size_; }

  std::expected<void, PlatformError> recreate_pool(SizeI size) override {
    const HRESULT hr =
        pool_->Recreate(device_.get(), wgc::kPixelFormatBgra8, kPoolBuffers, wgc::SizeInt32{size.w, size.h});
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    return {};
  }

  bool item_closed() const override { return closed_->load(); }

  std::expected<std::unique_ptr<ICaptureFrame>, PlatformError> try_get_next_frame() override {
    ComPtr<wgc::IDirect3D11CaptureFrame> frame;
    const HRESULT hr = pool_->TryGetNextFrame(frame.put());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    if (!frame) return std::unique_ptr<ICaptureFrame>();
    return std::make_unique<WgcFrame>(std::move(frame));
  }

 private:
  ComPtr<wgc::IDirect3DDevice> device_;  // for Recreate
  ComPtr<wgc::IDirect3D11CaptureFramePool> pool_;
  ComPtr<wgc::IGraphicsCaptureSession> session_;
  ComPtr<wgc::IGraphicsCaptureItem> item_;
  SizeI size_;
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  EventRegistrationToken token_{};
  bool watching_ = false;
};

using MakeItem = HRESULT (*)(wgc::IGraphicsCaptureItemInterop&, std::uint64_t, wgc::IGraphicsCaptureItem**);

std::expected<std::unique_ptr<IGraphicsCaptureSession>, Staged> open_capture(IDevice& device,
                                                                             std::uint64_t handle,
                                                                             MakeItem make_item) {
  auto* d3d = dynamic_cast<D3dDevice*>(&device);
  if (!d3d) return failed(GraphicsCaptureStage::Device, E_INVALIDARG);

  // Both classes must be registered before the device is wrapped: where they are not (older
  // systems, Wine), wrapping the device may not work at all.
  HRESULT hr = S_OK;
  auto interop = activation_factory<wgc::IGraphicsCaptureItemInterop>(
      u"Windows.Graphics.Capture.GraphicsCaptureItem", &hr);
  if (!interop) return failed(GraphicsCaptureStage::Item, hr);
  ComPtr<wgc::IGraphicsCaptureItem> item;
  hr = make_item(*interop.get(), handle, item.put());
  if (FAILED(hr)) return failed(GraphicsCaptureStage::Item, hr);
  if (!item) return failed(GraphicsCaptureStage::Item, E_POINTER);
  auto pools = activation_factory<wgc::IDirect3D11CaptureFramePoolStatics2>(
      u"Windows.Graphics.Capture.Direct3D11CaptureFramePool", &hr);
  if (!pools) return failed(GraphicsCaptureStage::Pool, hr);

  auto dxgi_device = ComPtr<ID3D11Device>::share(d3d->device()).as<IDXGIDevice>(&hr);
  if (!dxgi_device) return failed(GraphicsCaptureStage::Device, hr);
  ComPtr<IInspectable> inspectable;
  hr = CreateDirect3D11DeviceFromDXGIDevice(dxgi_device.get(), inspectable.put());
  if (FAILED(hr)) return failed(GraphicsCaptureStage::Device, hr);
  auto runtime_device = inspectable.as<wgc::IDirect3DDevice>(&hr);
  if (!runtime_device) return failed(GraphicsCaptureStage::Device, hr);

  wgc::SizeInt32 size{};
  hr = item->get_Size(&size);
  if (FAILED(hr)) return failed(GraphicsCaptureStage::Item, hr);
  ComPtr<wgc::IDirect3D11CaptureFramePool> pool;
  hr =
      pools->CreateFreeThreaded(runtime_device.get(), wgc::kPixelFormatBgra8, kPoolBuffers, size, pool.put());
  if (FAILED(hr)) return failed(GraphicsCaptureStage::Pool, hr);
  if (!pool) return failed(GraphicsCaptureStage::Pool, E_POINTER);
  ComPtr<wgc::IGraphicsCaptureSession> session;
  hr = pool->CreateCaptureSession(item.get(), session.put());
  if (FAILED(hr)) return failed(GraphicsCaptureStage::Session, hr);
  if (!session) return failed(GraphicsCaptureStage::Session, E_POINTER);
  // Older systems have neither property; the capture works without them.
  if (auto session3 = session.as<wgc::IGraphicsCaptureSession3>()) session3->put_IsBorderRequired(false);
  if (auto session2 = session.as<wgc::IGraphicsCaptureSession2>()) session2->put_IsCursorCaptureEnabled(true);
  hr = session->StartCapture();
  if (FAILED(hr)) {
    close(session);
    close(pool);
    return failed(GraphicsCaptureStage::Start, hr);
  }
  return std::make_unique<WgcSession>(std::move(runtime_device), std::move(pool), std::move(session),
                                      std::move(item), SizeI{size.Width, size.Height});
}

class WgcCaptureSystem final : public IGraphicsCaptureSystem {
 public:
  std::expected<std::unique_ptr<IGraphicsCaptureSession>, Staged> open_window(IDevice& device,
                                                                              WindowId window) override {
    return open_capture(device, window,
                        [](wgc::IGraphicsCaptureItemInterop& interop, std::uint64_t handle,
                           wgc::IGraphicsCaptureItem** item) {
                          return interop.CreateForWindow(reinterpret_cast<HWND>(handle),
                                                         __uuidof(wgc::IGraphicsCaptureItem),
                                                         reinterpret_cast<void**>(item));
                        });
  }

  std::expected<std::unique_ptr<IGraphicsCaptureSession>, Staged> open_monitor(IDevice& device,
                                                                               MonitorId monitor) override {
    return open_capture(device, monitor,
                        [](wgc::IGraphicsCaptureItemInterop& interop, std::uint64_t handle,
                           wgc::IGraphicsCaptureItem** item) {
                          return interop.CreateForMonitor(reinterpret_cast<HMONITOR>(handle),
                                                          __uuidof(wgc::IGraphicsCaptureItem),
                                                          reinterpret_cast<void**>(item));
                        });
  }
};

}  // namespace

}  // namespace windows

IGraphicsCaptureSystem& system_graphics_capture() {
  static windows::WgcCaptureSystem system;
  return system;
}

}  // namespace cvx::platform
