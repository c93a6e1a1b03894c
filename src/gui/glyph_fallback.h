#pragma once

#include <string>
#include <string_view>

namespace cvx::gui {

// The text as the window draws it: characters the font atlas cannot hold (above U+FFFF) are
// swapped for a symbol of the basic plane. Stored texts keep their own characters.
std::string shown(std::string_view text);

}  // namespace cvx::gui
