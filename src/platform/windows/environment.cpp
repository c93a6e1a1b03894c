#include "platform/environment.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace cvx::platform {

using windows::utf8_from_wide;
using windows::wide_from_utf8;

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = wide_from_utf8(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    // Too small: the length asked for counts the terminating NUL.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return utf8_from_wide(value);
  }
}

bool set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_name = wide_from_utf8(name);
  if (!value) return SetEnvironmentVariableW(wide_name.c_str(), nullptr) != 0;
  return SetEnvironmentVariableW(wide_name.c_str(), wide_from_utf8(*value).c_str()) != 0;
}

}  // namespace cvx::platform
