#pragma once

#include <cstdint>
#include <string>

namespace cvx::platform::linux_ {

// A texture shared between processes here: a shared-memory object named after its handle,
// holding this header and then `height` rows of `pitch` bytes.
struct SharedTextureHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;  // DXGI number
  std::uint32_t pitch = 0;
};

inline std::string shared_texture_name(std::uint32_t handle) {
  return "CvxSharedTexture_" + std::to_string(handle);
}

}  // namespace cvx::platform::linux_
