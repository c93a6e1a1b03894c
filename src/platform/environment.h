#pragma once

#include <optional>
#include <string>

namespace cvx::platform {

// The value of an environment variable as UTF-8 text, or nothing when it is unset.
std::optional<std::string> environment_variable(const std::string& name);

// Sets the variable for this process and the processes it starts, or removes it (nothing);
// false when the system refused.
bool set_environment_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace cvx::platform
