#include "platform/shared_texture.h"

#include "platform/windows/d3d_device.h"
#include "platform/windows/hresult_error.h"

namespace cvx::platform {

namespace windows {

namespace {

// The game's texture itself: the game renders into it and the device copies from it.
class D3dSharedTexture final : public ISharedTexture {
 public:
  explicit D3dSharedTexture(ComPtr<ID3D11Texture2D> texture) : texture_(std::move(texture)) {}
  Size size() const override { return texture_.size(); }
  // The game's own format number, typeless ones included.
  std::uint32_t format() const override { return static_cast<std::uint32_t>(texture_.format()); }
  const ITexture& current() override { return texture_; }

 private:
  D3dTexture texture_;
};

class D3dSharedTextures final : public ISharedTextures {
 public:
  std::expected<std::unique_ptr<ISharedTexture>, PlatformError> open_shared_texture(
      IDevice& device, std::uint32_t handle) override {
    auto* d3d = dynamic_cast<D3dDevice*>(&device);
    if (!d3d) return std::unexpected(hresult_error(E_INVALIDARG));
    ComPtr<ID3D11Texture2D> texture;
    // The handle crosses processes as 32 bits; shared handles always fit.
    const auto shared = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
    const HRESULT hr =
        d3d->device()->OpenSharedResource(shared, __uuidof(ID3D11Texture2D), texture.put_void());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr));
    if (!texture) return std::unique_ptr<ISharedTexture>();
    return std::make_unique<D3dSharedTexture>(std::move(texture));
  }
};

}  // namespace

}  // namespace windows

ISharedTextures& system_shared_textures() {
  static windows::D3dSharedTextures textures;
  return textures;
}

}  // namespace cvx::platform
