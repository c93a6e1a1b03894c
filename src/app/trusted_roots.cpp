#include "app/trusted_roots.h"

#include "app/trusted_roots_data.h"

namespace cvx::app {

const std::string& trusted_roots_pem() {
  static const std::string bundle = [] {
    std::string out;
    for (std::size_t i = 0; i < kTrustedRootCount; ++i) {
      out.append(kTrustedRootCertificates[i]);
    }
    return out;
  }();
  return bundle;
}

std::size_t trusted_root_count() {
  return kTrustedRootCount;
}

}  // namespace cvx::app
