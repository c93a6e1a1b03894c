#include "platform/platform_error.h"

#include <fmt/format.h>

namespace cvx::platform {

core::Failure to_failure(const PlatformError& error) {
  if (!error.text.empty()) return core::Failure{error.text, {}};
  return core::Failure{fmt::format("erro {:#x}", static_cast<std::uint64_t>(error.code)), {}};
}

}  // namespace cvx::platform
