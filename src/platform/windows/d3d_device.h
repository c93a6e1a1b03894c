#pragma once

#include <d3d11.h>
#include <d3dcommon.h>
#include <dxgi1_2.h>

#include <string>
#include <string_view>

#include "platform/gpu.h"
#include "platform/windows/com_ptr.h"

namespace cvx::platform::windows {

// A Direct3D 11 texture of the video device.
class D3dTexture final : public ITexture {
 public:
  explicit D3dTexture(ComPtr<ID3D11Texture2D> texture);
  Size size() const override { return size_; }
  PixelFormat format() const override { return format_; }
  ID3D11Texture2D* get() const { return texture_.get(); }

 private:
  ComPtr<ID3D11Texture2D> texture_;
  Size size_;
  PixelFormat format_;
};

// The texture behind a texture of this device; null for one of another kind.
ID3D11Texture2D* d3d_texture(const ITexture& texture);

class DxgiAdapter final : public IAdapter {
 public:
  DxgiAdapter(ComPtr<IDXGIAdapter1> adapter, const DXGI_ADAPTER_DESC1& desc);
  const AdapterDesc& desc() const override { return desc_; }
  IDXGIAdapter1* get() const { return adapter_.get(); }

 private:
  ComPtr<IDXGIAdapter1> adapter_;
  AdapterDesc desc_;
};

class DxgiOutput final : public IOutput {
 public:
  explicit DxgiOutput(ComPtr<IDXGIOutput1> output) : output_(std::move(output)) {}
  IDXGIOutput1* get() const { return output_.get(); }

 private:
  ComPtr<IDXGIOutput1> output_;
};

// The video thread's device: BGRA and video support, feature level 11_0, multithread protection.
class D3dDevice final : public IDevice {
 public:
  D3dDevice(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> context, Luid luid);
  Luid luid() const override { return luid_; }
  std::expected<TextureRef, PlatformError> create_texture(Size size, PixelFormat format) override;
  void copy_to(const ITexture& src, ITexture& dst, std::uint32_t right, std::uint32_t bottom) override;
  std::expected<MappedImage, PlatformError> map_for_read(const ITexture& texture) override;
  std::expected<std::unique_ptr<INv12Converter>, StagedError<ConverterStage>> create_nv12_converter(
      const ConverterSpec& setup) override;
  std::expected<std::unique_ptr<ICursorOverlay>, CursorOverlayError> create_cursor_overlay(
      ITexture& target, Size frame) override;
  std::expected<std::unique_ptr<IToneMapper>, PlatformError> create_tone_mapper(
      const ITexture& source, ITexture& target, const ImageColor& color) override;
  std::optional<PlatformError> removed_reason() override;

  ID3D11Device* device() const { return device_.get(); }
  ID3D11DeviceContext* context() const { return context_.get(); }

 private:
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  Luid luid_;
};

// A texture of one mip level, one array slice and one sample, without CPU access.
D3D11_TEXTURE2D_DESC texture_desc(Size size, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind_flags);

// A texture of the device with one mip level, one array slice, one sample, default usage and no
// CPU access.
std::expected<ComPtr<ID3D11Texture2D>, PlatformError> create_gpu_texture(ID3D11Device* device, Size size,
                                                                         DXGI_FORMAT format, UINT bind_flags);

Luid luid_value(const LUID& luid);

// A shader compiled at run time (D3DCompile, no macros, no includes, flags 0), or the result code
// and the compiler's messages.
struct ShaderError {
  PlatformError error;
  std::string messages;
};
std::expected<ComPtr<ID3DBlob>, ShaderError> compile_shader(std::string_view text, const char* entry,
                                                            const char* profile);

class DxgiGpuSystem final : public IGpuSystem {
 public:
  std::vector<AdapterRef> all_adapters() override;
  std::expected<std::unique_ptr<IDevice>, PlatformError> create_device(const IAdapter* adapter) override;
  std::expected<std::optional<AdapterOutput>, PlatformError> adapter_for_monitor(MonitorId monitor) override;
};

}  // namespace cvx::platform::windows
