#include "platform/paths.h"

#include <windows.h>

#include "platform/environment.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_error.h"

namespace cvx::platform {
namespace {

std::optional<std::filesystem::path> folder_from_environment(const std::string& name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return path_from_text(*value);
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  return folder_from_environment("APPDATA");
}

std::optional<std::filesystem::path> local_app_data_dir() {
  return folder_from_environment("LOCALAPPDATA");
}

std::optional<std::filesystem::path> windows_dir() {
  if (auto dir = folder_from_environment("WINDIR")) return dir;
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length));
}

core::Result<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::unexpected(
          windows::win32_failure("não consegui saber o caminho do executável", GetLastError()));
    // A full buffer may have cut the path short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768)
      return std::unexpected(
          windows::win32_failure("não consegui saber o caminho do executável", ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

std::string path_text(const std::filesystem::path& path) {
  return windows::utf8_from_wide(path.native());
}

}  // namespace cvx::platform
