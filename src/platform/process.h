#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/failure.h"

namespace cvx::platform {

// This process's command-line arguments after the program path, in order.
core::Result<std::vector<std::string>> own_arguments();

// Starts `executable` with `arguments` (after the program path) as a new process that inherits
// the standard handles. It is not waited for; nothing of it is kept.
core::Result<void> start_process(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments);

// Ends this process with `code` at once, whatever its other threads are doing: no static
// destructor and no exit handler runs. The C library's buffered output is flushed first.
[[noreturn]] void end_process(int code);

}  // namespace cvx::platform
