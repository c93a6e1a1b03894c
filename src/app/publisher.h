#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/failure.h"

namespace cvx::app {

// The registration an extended-validation certificate carries in its subject: the organisation's
// number in its registry and that registry's country.
struct Registration {
  std::string number;        // the subject's serialNumber
  std::string jurisdiction;  // the subject's jurisdictionC

  bool operator==(const Registration&) const = default;
};

// Who published a program, as its code-signing certificate's subject names it. A renewed
// certificate (new key, new serial, new dates) keeps all of these.
struct Publisher {
  std::string organization;            // the subject's O
  std::string common_name;             // the subject's CN
  std::optional<std::string> country;  // the subject's C
  std::optional<Registration> registration;

  bool operator==(const Publisher&) const = default;
};

// The publisher named by a DER-encoded certificate: exactly one non-empty O and one non-empty CN;
// C, serialNumber and jurisdictionC at most once each, and never empty. The registration is there
// when both of its fields are.
core::Result<Publisher> certificate_publisher(std::span<const std::uint8_t> der);

// Accepts a release whose signing certificate names the same publisher as the running program's:
// the same O, CN and C and, where the running program's certificate carries a registration, the
// same registration. Both certificates have already been found valid, trusted and unrevoked by
// the system; this only decides whether they belong to the same publisher.
core::Result<void> check_same_publisher(std::span<const std::uint8_t> running_der,
                                        std::span<const std::uint8_t> release_der);

}  // namespace cvx::app
