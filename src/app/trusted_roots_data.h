#pragma once

// The certificates of the built-in roots, one PEM block each; the source is generated at build time.

#include <cstddef>
#include <string_view>

namespace cvx::app {

extern const std::string_view kTrustedRootCertificates[];
extern const std::size_t kTrustedRootCount;

}  // namespace cvx::app
