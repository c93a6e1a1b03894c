#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"

namespace cvx::platform {

// One string value below HKEY_CURRENT_USER.
struct RegistryValue {
  std::string key;                  // e.g. "Software\Classes\corvalumetrix"
  std::optional<std::string> name;  // absent for the key's default value
  std::string data;

  bool operator==(const RegistryValue&) const = default;
};

// Everything a system needs to make this executable the handler of a URL scheme.
struct UrlSchemeRegistration {
  std::string scheme;                          // "corvalumetrix"
  std::string display_name;                    // "Corvalumetrix"
  std::string executable;                      // full path, UTF-8
  std::vector<RegistryValue> registry_values;  // what Windows stores, in writing order
};

// Registers the scheme for the current user; returns the first failure, leaving whatever was
// written before it. Windows writes `registry_values`; Linux writes a desktop entry and the
// scheme's default handler in mimeapps.list.
core::Result<void> register_url_scheme(const UrlSchemeRegistration& registration);

}  // namespace cvx::platform
