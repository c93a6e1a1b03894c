#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/failure.h"

namespace cvx::platform {

// Whether this system can tell a release's publisher at all; where it cannot, releases are not
// even downloaded.
core::Result<void> release_publisher_supported();

// The DER-encoded certificate that signed the running executable, once the system found the
// signature valid and its chain trusted, with revocation checked along it. Where the system
// offers no such trust, this fails.
core::Result<std::vector<std::uint8_t>> running_signer_certificate();

// The same for a downloaded executable's bytes.
core::Result<std::vector<std::uint8_t>> release_signer_certificate(
    std::span<const std::uint8_t> executable_bytes);

}  // namespace cvx::platform
