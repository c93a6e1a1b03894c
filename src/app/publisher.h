#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/failure.h"

namespace cvx::app {

// Who published a program, as its code-signing certificate's subject names it. A renewed
// certificate (new key, new serial, new dates) keeps both names.
struct Publisher {
  std::string organization;  // the subject's O
  std::string common_name;   // the subject's CN

  bool operator==(const Publisher&) const = default;
};

// The publisher named by a DER-encoded certificate: exactly one non-empty O and one non-empty CN.
core::Result<Publisher> certificate_publisher(std::span<const std::uint8_t> der);

// Accepts a release whose signing certificate names the same publisher as the running program's.
// Both certificates have already been found valid, trusted and unrevoked by the system; this
// only decides whether they belong to the same publisher.
core::Result<void> check_same_publisher(std::span<const std::uint8_t> running_der,
                                        std::span<const std::uint8_t> release_der);

}  // namespace cvx::app
