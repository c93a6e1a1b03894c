/*
 * Converts between argument lists and Windows command-line text. quote_argument escapes one wide
 * argument, and build_command_line joins the quoted program path with each UTF-8 argument widened
 * and quoted. split_command_line goes the other way through CommandLineToArgvW, returning each
 * piece as UTF-8.
 */
#include "platform/windows/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide_text.h"

namespace cvx::platform::windows {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes are counted and written only once the next character is known. For example,
      // a\"b becomes "a\\\"b": one backslash before a quote gives three, and the quote itself is
      // escaped.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring build_command_line(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments) {
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const std::string& argument : arguments) {
    line += L' ';
    line += quote_argument(wide_from_utf8(argument));
  }
  return line;
}

std::vector<std::string> split_command_line(const wchar_t* command_line) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** list = CommandLineToArgvW(command_line, &count);
  // A failed split yields an empty list.
  if (!list) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(list[i]));
  LocalFree(list);
  return arguments;
}

}  // namespace cvx::platform::windows
