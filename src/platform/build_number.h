#pragma once

#include <optional>
#include <string>

namespace cvx::platform {

// The raw CurrentBuildNumber text of the running Windows (its UTF-16 code units up to the
// first NUL), or nothing when the system has no such value or it cannot be read.
std::optional<std::u16string> read_build_number_value();

}  // namespace cvx::platform
