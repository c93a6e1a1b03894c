#include "platform/release_publisher.h"

namespace cvx::platform {

// Linux has no publisher signature to compare a download with, so the program never replaces
// itself here; packages update it instead.
core::Result<void> release_publisher_supported() {
  return core::fail("no Linux o programa não se atualiza sozinho");
}

core::Result<std::vector<std::uint8_t>> running_signer_certificate() {
  return std::unexpected(release_publisher_supported().error());
}

core::Result<std::vector<std::uint8_t>> release_signer_certificate(std::span<const std::uint8_t>) {
  return std::unexpected(release_publisher_supported().error());
}

}  // namespace cvx::platform
