#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvx::gui {

// A text of more than `n` characters becomes its first n-1 characters and "…".
std::string ellipsize(std::string_view text, std::size_t n);

}  // namespace cvx::gui
