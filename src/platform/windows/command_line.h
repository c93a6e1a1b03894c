#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cvx::platform::windows {

// One argument quoted so that CommandLineToArgvW (and the C runtime) read it back unchanged:
// quotes when it is empty or holds white space or a quote, a backslash before each quote, and
// the backslashes that precede a quote or the closing quote doubled.
std::wstring quote_argument(std::wstring_view argument);

// The program in quotes (a path holds no quote character), then each argument quoted.
std::wstring build_command_line(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments);

// CommandLineToArgvW over the text, as UTF-8.
std::vector<std::string> split_command_line(const wchar_t* command_line);

}  // namespace cvx::platform::windows
