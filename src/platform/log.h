#pragma once

#include <string_view>

namespace cvx::platform {

// Appends the message and a line feed to the file named by CORVALUMETRIX_LOG (relative to the
// current folder); nothing when the variable is unset. Each line is one append write, so lines
// from several threads never interleave. Never fails: a line that cannot be written is dropped.
void append_log_line(std::string_view message);

}  // namespace cvx::platform
