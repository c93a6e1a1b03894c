#pragma once

#include <string>
#include <string_view>

namespace cvx::platform::windows {

// The system's UTF-16 text and the program's UTF-8 text; unpaired surrogates and ill-formed
// UTF-8 become U+FFFD.
std::wstring wide_from_utf8(std::string_view utf8);
std::string utf8_from_wide(std::wstring_view wide);

}  // namespace cvx::platform::windows
