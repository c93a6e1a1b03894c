#pragma once

// Locale-independent ASCII helpers for protocol text (URL schemes, executable names), where
// only A-Z fold and only ASCII counts as space or control.

#include <string>
#include <string_view>

namespace cvx::core {

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// Equal after folding A-Z to a-z; every other byte must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b);

// A space, an ASCII control character (U+0000-U+001F) or DEL.
bool is_space_or_control(char c);
bool has_space_or_control(std::string_view text);

}  // namespace cvx::core
