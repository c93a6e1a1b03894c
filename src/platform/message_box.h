#pragma once

#include <string_view>

namespace cvx::platform {

// Shows a warning message box without an owner window and waits until the user dismisses it.
// Without a display to show it on, the text goes to standard error instead.
void show_warning_message(std::string_view caption, std::string_view text);

}  // namespace cvx::platform
