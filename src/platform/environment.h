#pragma once

#include <optional>
#include <string>

namespace cvx::platform {

// The value of an environment variable as UTF-8 text, or nothing when it is unset.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace cvx::platform
