#include "platform/url_scheme.h"

#include "platform/windows/registry.h"
#include "platform/windows/wide_text.h"

namespace cvx::platform {

core::Result<void> register_url_scheme(const UrlSchemeRegistration& registration) {
  using windows::wide_from_utf8;
  for (const RegistryValue& value : registration.registry_values) {
    std::optional<std::wstring> name;
    if (value.name) name = wide_from_utf8(*value.name);
    auto written = windows::write_registry_text(HKEY_CURRENT_USER, wide_from_utf8(value.key), name,
                                                wide_from_utf8(value.data));
    if (!written) return std::unexpected(to_failure(written.error()));
  }
  return {};
}

}  // namespace cvx::platform
