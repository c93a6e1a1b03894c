#pragma once

// What the Windows video tests share: the system's own ports, a device, and textures filled from
// the processor.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/device.h"
#include "platform/video_platform.h"
#include "platform/windows/d3d_device.h"

namespace cvx::test {

// Wine reports itself through ntdll; its failure paths are the ones these tests can assert.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A device on the default hardware adapter, or a failed assertion.
inline media::D3dDevice default_device() {
  auto device = media::create_d3d_device(platform::system_video_platform().gpu(), nullptr);
  EXPECT_TRUE(device) << (device ? "" : device.error().with_causes());
  return device ? *device : media::D3dDevice{};
}

// Writes bytes into the texture: `texel` is one pixel's bytes, repeated over the whole texture.
inline void fill_texture(const media::D3dDevice& device, platform::ITexture& texture,
                         const std::vector<std::uint8_t>& texel) {
  auto& d3d = dynamic_cast<platform::windows::D3dDevice&>(*device.device);
  const auto size = texture.size();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t{size.w} * size.h * texel.size());
  for (std::size_t i = 0; i < std::size_t{size.w} * size.h; ++i)
    bytes.insert(bytes.end(), texel.begin(), texel.end());
  d3d.context()->UpdateSubresource(platform::windows::d3d_texture(texture), 0, nullptr, bytes.data(),
                                   static_cast<UINT>(size.w * texel.size()), 0);
}

inline void fill_bgra(const media::D3dDevice& device, platform::ITexture& texture, std::uint32_t colour) {
  fill_texture(device, texture,
               {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 24)});
}

// The media runtime of the calling thread (Windows Runtime and Media Foundation).
inline std::unique_ptr<platform::IRuntimeScope> start_media_runtime() {
  auto runtime = platform::system_video_platform().media().start_for_this_thread();
  EXPECT_TRUE(runtime) << (runtime ? "" : runtime.error().text);
  return runtime ? std::move(*runtime) : nullptr;
}

}  // namespace cvx::test
