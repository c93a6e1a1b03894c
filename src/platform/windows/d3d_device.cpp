/*
 * Implements the GPU interfaces on Direct3D 11 and DXGI. D3dTexture wraps an ID3D11Texture2D and
 * records its size and format, and PixelFormat is cast straight to and from DXGI_FORMAT
 * throughout. D3dDevice creates textures, copies top-left regions between them, reads them back
 * through a staging copy, and reports device removal. DxgiGpuSystem enumerates adapters, creates a
 * device on a chosen or default adapter, and finds the adapter and output that show a given
 * monitor. Shader compilation and texture descriptions here are also used by the converter, cursor
 * overlay and tone mapper.
 */
#include "platform/windows/d3d_device.h"

#include <d3dcompiler.h>

#include <algorithm>
#include <string>

#include "core/utf8.h"
#include "platform/windows/hresult_error.h"

namespace cvx::platform::windows {

namespace {

std::unexpected<PlatformError> failed(HRESULT hr) {
  return std::unexpected(hresult_error(hr));
}

// Stops at the first zero or at capacity, so a name that fills the whole array is still bounded.
// WCHAR and char16_t are both 16-bit on Windows.
std::u16string description_name(const WCHAR* description, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && description[n] != 0) ++n;
  return std::u16string(reinterpret_cast<const char16_t*>(description), n);
}

// The video processor writes NV12 render targets; every other texture may also be sampled.
UINT bind_flags_for(PixelFormat format) {
  if (format == PixelFormat::NV12) return D3D11_BIND_RENDER_TARGET;
  return D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
}

// Bytes per pixel of the formats the video thread copies; 0 for the others.
std::uint32_t bytes_per_pixel(DXGI_FORMAT format) {
  // Typeless, typed and sRGB variants of one layout share a size.
  switch (format) {
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return 8;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      return 4;
    default:
      return 0;
  }
}

ComPtr<IDXGIFactory1> dxgi_factory(HRESULT* result) {
  ComPtr<IDXGIFactory1> factory;
  *result = CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.put_void());
  // The factory is cleared on failure, so callers can test the pointer and read the HRESULT
  // through result.
  if (FAILED(*result)) factory.reset();
  return factory;
}

}  // namespace

Luid luid_value(const LUID& luid) {
  // HighPart is a signed LONG and goes through uint32 first so its sign is not extended. For
  // example, HighPart 1 and LowPart 2 give 0x100000002.
  return (static_cast<Luid>(static_cast<std::uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

std::expected<ComPtr<ID3DBlob>, ShaderError> compile_shader(std::string_view text, const char* entry,
                                                            const char* profile) {
  ComPtr<ID3DBlob> code, errors;
  // No source name, macros or include handler, and flags 0.
  const HRESULT hr = D3DCompile(text.data(), text.size(), nullptr, nullptr, nullptr, entry, profile, 0, 0,
                                code.put(), errors.put());
  // Success needs both a passing HRESULT and a bytecode blob.
  if (SUCCEEDED(hr) && code) return code;
  std::string messages;
  if (errors) {
    messages = core::decode_utf8_lossy(
        std::string_view(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()));
    // The compiler's text ends in a zero and a line break.
    while (!messages.empty() && (messages.back() == '\0' || messages.back() == '\n')) messages.pop_back();
  }
  // A passing HRESULT without code is reported as E_FAIL, so the error never carries a success
  // code.
  return std::unexpected(ShaderError{hresult_error(FAILED(hr) ? hr : E_FAIL), std::move(messages)});
}

D3dTexture::D3dTexture(ComPtr<ID3D11Texture2D> texture) : texture_(std::move(texture)) {
  D3D11_TEXTURE2D_DESC desc{};
  // A null texture leaves the zeroed description: size 0x0 and format 0.
  if (texture_) texture_->GetDesc(&desc);
  size_ = {desc.Width, desc.Height};
  format_ = static_cast<PixelFormat>(desc.Format);
}

ID3D11Texture2D* d3d_texture(const ITexture& texture) {
  // Only textures made by this backend carry an ID3D11Texture2D; any other ITexture gives null.
  const auto* own = dynamic_cast<const D3dTexture*>(&texture);
  return own ? own->get() : nullptr;
}

DxgiAdapter::DxgiAdapter(ComPtr<IDXGIAdapter1> adapter, const DXGI_ADAPTER_DESC1& desc)
    : adapter_(std::move(adapter)) {
  desc_.name = description_name(desc.Description, std::size(desc.Description));
  desc_.dedicated_video_memory = desc.DedicatedVideoMemory;
  desc_.luid = luid_value(desc.AdapterLuid);
  desc_.flags = desc.Flags;
}

D3dDevice::D3dDevice(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> context, Luid luid)
    : device_(std::move(device)), context_(std::move(context)), luid_(luid) {}

std::optional<PlatformError> D3dDevice::removed_reason() {
  // S_OK means the device is still usable; any other result is the removal reason.
  const HRESULT hr = device_->GetDeviceRemovedReason();
  if (SUCCEEDED(hr)) return std::nullopt;
  return hresult_error(hr);
}

D3D11_TEXTURE2D_DESC texture_desc(Size size, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind_flags) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = size.w;
  desc.Height = size.h;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  desc.BindFlags = bind_flags;
  return desc;
}

std::expected<ComPtr<ID3D11Texture2D>, PlatformError> create_gpu_texture(ID3D11Device* device, Size size,
                                                                         DXGI_FORMAT format,
                                                                         UINT bind_flags) {
  // Initial contents are left undefined because no data is supplied.
  const auto desc = texture_desc(size, format, D3D11_USAGE_DEFAULT, bind_flags);
  ComPtr<ID3D11Texture2D> texture;
  const HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.put());
  if (FAILED(hr)) return failed(hr);
  // Success without a texture is turned into E_POINTER, so callers may dereference the result.
  if (!texture) return failed(E_POINTER);
  return texture;
}

std::expected<TextureRef, PlatformError> D3dDevice::create_texture(Size size, PixelFormat format) {
  auto texture =
      create_gpu_texture(device_.get(), size, static_cast<DXGI_FORMAT>(format), bind_flags_for(format));
  if (!texture) return std::unexpected(texture.error());
  return std::make_shared<D3dTexture>(std::move(*texture));
}

// Copies only the top-left region from (0,0) up to right and bottom, placed at (0,0) in the
// destination.
void D3dDevice::copy_to(const ITexture& src, ITexture& dst, std::uint32_t right, std::uint32_t bottom) {
  auto* from = d3d_texture(src);
  auto* to = d3d_texture(dst);
  if (!from || !to) return;
  // Direct3D drops a copy between pixel sizes; not every implementation does, so none is made.
  const auto src_bytes = bytes_per_pixel(static_cast<DXGI_FORMAT>(src.format()));
  const auto dst_bytes = bytes_per_pixel(static_cast<DXGI_FORMAT>(dst.format()));
  // Only a known mismatch is skipped; for example, R16G16B16A16 (8 bytes) to B8G8R8A8 (4 bytes) is
  // dropped. A format this table does not know (0) is still attempted.
  if (src_bytes != 0 && dst_bytes != 0 && src_bytes != dst_bytes) return;
  // A box outside either texture makes the copy invalid, which the device would ignore anyway.
  right = std::min({right, src.size().w, dst.size().w});
  // For example, right 4000 with a 3840-wide source and a 1920-wide destination is cut to 1920.
  bottom = std::min({bottom, src.size().h, dst.size().h});
  // A zero width or height leaves nothing to copy.
  if (right == 0 || bottom == 0) return;
  const D3D11_BOX box{0, 0, 0, right, bottom, 1};
  context_->CopySubresourceRegion(to, 0, 0, 0, 0, from, 0, &box);
}

std::expected<MappedImage, PlatformError> D3dDevice::map_for_read(const ITexture& texture) {
  auto* source = d3d_texture(texture);
  if (!source) return failed(E_INVALIDARG);
  D3D11_TEXTURE2D_DESC desc{};
  source->GetDesc(&desc);
  // CopyResource needs matching size and format, so the staging texture repeats the source's, with
  // CPU read access and no bind flags.
  auto staging_desc = texture_desc({desc.Width, desc.Height}, desc.Format, D3D11_USAGE_STAGING, 0);
  staging_desc.SampleDesc = desc.SampleDesc;
  staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  HRESULT hr = device_->CreateTexture2D(&staging_desc, nullptr, staging.put());
  if (FAILED(hr)) return failed(hr);
  context_->CopyResource(staging.get(), source);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Map with no flags waits until the copy above has finished.
  hr = context_->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) return failed(hr);
  // The mapping ends when the last copy of the image is dropped.
  auto unmap = std::shared_ptr<void>(
      nullptr, [context = context_, staging](void*) { context->Unmap(staging.get(), 0); });
  // RowPitch may exceed width times pixel size; readers must step rows by it.
  return MappedImage{static_cast<const std::uint8_t*>(mapped.pData),
                     mapped.RowPitch,
                     {desc.Width, desc.Height},
                     static_cast<PixelFormat>(desc.Format),
                     std::move(unmap)};
}

std::vector<AdapterRef> DxgiGpuSystem::all_adapters() {
  HRESULT hr = S_OK;
  auto factory = dxgi_factory(&hr);
  std::vector<AdapterRef> adapters;
  if (!factory) return adapters;
  // Enumeration ends at the first index that fails. An adapter whose description cannot be read is
  // skipped, not treated as the end.
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(factory->EnumAdapters1(i, adapter.put())) || !adapter) break;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter->GetDesc1(&desc))) continue;
    adapters.push_back(std::make_shared<DxgiAdapter>(std::move(adapter), desc));
  }
  return adapters;
}

std::expected<std::unique_ptr<IDevice>, PlatformError> DxgiGpuSystem::create_device(const IAdapter* adapter) {
  IDXGIAdapter* dxgi = nullptr;
  // A null adapter selects the default hardware adapter; any other IAdapter implementation is
  // rejected.
  if (adapter) {
    const auto* own = dynamic_cast<const DxgiAdapter*>(adapter);
    if (!own) return failed(E_INVALIDARG);
    dxgi = own->get();
  }
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  // Direct3D requires the UNKNOWN driver type when an explicit adapter is passed. Only feature
  // level 11_0 is requested, so hardware below it fails here.
  HRESULT hr = D3D11CreateDevice(dxgi, dxgi ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                 D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, &level,
                                 1, D3D11_SDK_VERSION, device.put(), nullptr, context.put());
  if (FAILED(hr)) return failed(hr);
  if (!device || !context) return failed(E_POINTER);
  auto multithread = device.as<ID3D10Multithread>(&hr);
  if (!multithread) return failed(hr);
  // Context calls are serialised across threads by the runtime from here on.
  multithread->SetMultithreadProtected(TRUE);
  // The LUID is read from the adapter the device actually runs on, which also covers the
  // null-adapter case.
  auto dxgi_device = device.as<IDXGIDevice>(&hr);
  if (!dxgi_device) return failed(hr);
  ComPtr<IDXGIAdapter> device_adapter;
  hr = dxgi_device->GetAdapter(device_adapter.put());
  if (FAILED(hr)) return failed(hr);
  DXGI_ADAPTER_DESC desc{};
  hr = device_adapter->GetDesc(&desc);
  if (FAILED(hr)) return failed(hr);
  return std::make_unique<D3dDevice>(std::move(device), std::move(context), luid_value(desc.AdapterLuid));
}

std::expected<std::optional<AdapterOutput>, PlatformError> DxgiGpuSystem::adapter_for_monitor(
    MonitorId monitor) {
  HRESULT hr = S_OK;
  auto factory = dxgi_factory(&hr);
  if (!factory) return failed(hr);
  for (UINT a = 0;; ++a) {
    ComPtr<IDXGIAdapter1> adapter;
    hr = factory->EnumAdapters1(a, adapter.put());
    // Running out of adapters without a match is not an error: the result is an empty optional.
    if (hr == DXGI_ERROR_NOT_FOUND) return std::nullopt;
    if (FAILED(hr)) return failed(hr);
    // Software adapters are not skipped: the monitor decides.
    for (UINT o = 0;; ++o) {
      ComPtr<IDXGIOutput> output;
      // Outputs of one adapter end at the first failed index; the search then moves on to the next
      // adapter.
      if (FAILED(adapter->EnumOutputs(o, output.put())) || !output) break;
      DXGI_OUTPUT_DESC desc{};
      hr = output->GetDesc(&desc);
      if (FAILED(hr)) return failed(hr);
      // The output's HMONITOR is compared with the monitor id as an integer.
      if (reinterpret_cast<MonitorId>(desc.Monitor) != monitor) continue;
      auto output1 = output.as<IDXGIOutput1>(&hr);
      if (!output1) return failed(hr);
      DXGI_ADAPTER_DESC1 adapter_desc{};
      // The adapter's description is read here only to fill DxgiAdapter's name, memory, LUID and
      // flags.
      adapter->GetDesc1(&adapter_desc);
      return AdapterOutput{std::make_shared<DxgiAdapter>(std::move(adapter), adapter_desc),
                           std::make_shared<DxgiOutput>(std::move(output1))};
    }
  }
}

}  // namespace cvx::platform::windows
