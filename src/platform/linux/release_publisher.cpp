#include "platform/release_publisher.h"

namespace cvx::platform {

// Linux has no publisher signature to compare a download with, so the program never replaces
// itself here; packages update it instead.
core::Result<void> release_publisher_supported() {
  return core::fail("no Linux o programa não se atualiza sozinho");
}

core::Result<void> check_release_publisher(std::span<const std::uint8_t>) {
  return release_publisher_supported();
}

}  // namespace cvx::platform
