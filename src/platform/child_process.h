#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/failure.h"

namespace cvx::platform {

// Starts `executable` with `arguments` (an argument vector, no shell) as a new process that
// inherits the standard handles and is not waited for by the caller; the process is reaped
// when it ends, so none is left behind as a zombie.
core::Result<void> start_detached_child(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments);

}  // namespace cvx::platform
