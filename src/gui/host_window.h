#pragma once

#include <optional>
#include <string>

namespace cvx::gui {

// Runs the host window on the main thread until it closes, handing it the command-line
// argument unchanged; returns the process's exit code.
int run_host_window(std::optional<std::string> argument);

}  // namespace cvx::gui
