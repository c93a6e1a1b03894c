#pragma once

#include <cstdint>
#include <span>

#include "core/failure.h"

namespace cvx::platform {

// Whether this system can tell a release's publisher at all; where it cannot, releases are not
// even downloaded.
core::Result<void> release_publisher_supported();

// Accepts a downloaded release only when it comes from the same publisher as the running
// executable. Where the system offers no such trust, every release is refused.
core::Result<void> check_release_publisher(std::span<const std::uint8_t> executable_bytes);

}  // namespace cvx::platform
