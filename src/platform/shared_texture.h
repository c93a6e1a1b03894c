#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "platform/gpu.h"
#include "platform/platform_error.h"
#include "platform/texture.h"

namespace cvx::platform {

// A texture that another process shares with this one through a handle.
struct ISharedTexture {
  virtual ~ISharedTexture() = default;
  virtual Size size() const = 0;
  // The texture's format as its DXGI number (it may be one this program has no name for).
  virtual std::uint32_t format() const = 0;
  // The texture as the device can copy from it, with the sharer's latest image.
  virtual const ITexture& current() = 0;
};

struct ISharedTextures {
  virtual ~ISharedTextures() = default;
  // OpenSharedResource(handle zero-extended, ID3D11Texture2D); null when the call gives no
  // texture.
  virtual std::expected<std::unique_ptr<ISharedTexture>, PlatformError> open_shared_texture(
      IDevice& device, std::uint32_t handle) = 0;
};

ISharedTextures& system_shared_textures();

}  // namespace cvx::platform
