#pragma once

#include <exception>
#include <string>

namespace cvx::core {

// The message of a caught exception, for the failure that replaces it at a subsystem boundary.
std::string exception_text(const std::exception_ptr& error);

}  // namespace cvx::core
