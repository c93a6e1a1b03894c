#pragma once

#include <cstdint>

namespace cvx::app {

// The release number of this build; the self-update installs only a greater one.
inline constexpr std::uint32_t APP_VERSION = 27;

}  // namespace cvx::app
