#pragma once

// The public root certificate authorities that the program trusts for TLS. They are built into
// the program; the operating system's certificate store is never consulted.

#include <cstddef>
#include <string>

namespace cvx::app {

// Every built-in root as one PEM bundle (concatenated CERTIFICATE blocks).
const std::string& trusted_roots_pem();

std::size_t trusted_root_count();

}  // namespace cvx::app
