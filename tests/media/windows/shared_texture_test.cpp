// The game's texture as the host opens it: shared by another device through a handle. Where the
// system cannot share textures between devices (Wine), opening fails with the system's own text,
// which the hook host turns into its failure for a game on another adapter.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <dxgi.h>

#include <vector>

#include "media/windows/windows_video.h"
#include "platform/shared_texture.h"
#include "platform/windows/hresult_error.h"

namespace cvx::media {
namespace {

using platform::windows::ComPtr;

// Another device, as a game has, with one texture shared by handle and filled with one colour.
struct SharerDevice {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Texture2D> texture;
  HANDLE handle = nullptr;
  HRESULT handle_result = E_FAIL;
};

SharerDevice share_texture(UINT width, UINT height, std::uint32_t bgra) {
  SharerDevice s;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 &level, 1, D3D11_SDK_VERSION, s.device.put(), nullptr, s.context.put());
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  if (FAILED(hr)) return s;
  auto desc =
      platform::windows::texture_desc({width, height}, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                                      D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  std::vector<std::uint32_t> pixels(std::size_t{width} * height, bgra);
  const D3D11_SUBRESOURCE_DATA data{pixels.data(), width * 4, 0};
  hr = s.device->CreateTexture2D(&desc, &data, s.texture.put());
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  if (FAILED(hr)) return s;
  const auto resource = s.texture.as<IDXGIResource>(&s.handle_result);
  if (resource) s.handle_result = resource->GetSharedHandle(&s.handle);
  if (SUCCEEDED(s.handle_result) && !s.handle) s.handle_result = E_HANDLE;
  s.context->Flush();
  return s;
}

TEST(WindowsSharedTexture, OpensAnotherDevicesTextureWithItsImageOrFailsWithTheSystemsText) {
  const auto host = test::default_device();
  ASSERT_TRUE(host.device);
  const auto sharer = share_texture(64, 48, 0xFF20C840);
  ASSERT_TRUE(sharer.texture);
  if (FAILED(sharer.handle_result)) {
    // Wine shares no texture: it gives no handle, and opens none (the test below).
    if (test::running_under_wine()) {
      EXPECT_EQ(sharer.handle_result, E_NOTIMPL);
    }
    GTEST_SKIP() << "this system gives no shared handle ("
                 << platform::windows::hresult_error(sharer.handle_result).text
                 << "); run this test on Windows 10 with a GPU";
  }
  const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(sharer.handle));
  auto opened = platform::system_shared_textures().open_shared_texture(*host.device, handle);
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_TRUE(*opened);
  auto& texture = **opened;
  EXPECT_EQ(texture.size(), (platform::Size{64, 48}));
  EXPECT_EQ(texture.format(), 87u);
  auto image = host.device->map_for_read(texture.current());
  ASSERT_TRUE(image) << image.error().text;
  const auto* centre = image->data + std::size_t{24} * image->row_pitch + 32 * 4;
  EXPECT_EQ(centre[0], 0x40);
  EXPECT_EQ(centre[1], 0xC8);
  EXPECT_EQ(centre[2], 0x20);
}

TEST(WindowsSharedTexture, AHandleThatNamesNoTextureFailsWithTheSystemsText) {
  const auto host = test::default_device();
  ASSERT_TRUE(host.device);
  auto opened = platform::system_shared_textures().open_shared_texture(*host.device, 0x00BAD000);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().code, 0);
  if (test::running_under_wine()) {
    EXPECT_EQ(opened.error(), platform::windows::hresult_error(E_NOTIMPL));
  }
  EXPECT_FALSE(opened.error().text.empty());
}

}  // namespace
}  // namespace cvx::media
