#pragma once

#include <cstddef>
#include <cstdint>

namespace cvx::app {

// Generated at build time from resources/icon.png.
extern const std::uint8_t kWindowIconPng[];
extern const std::size_t kWindowIconPngSize;

}  // namespace cvx::app
