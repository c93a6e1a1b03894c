#include "platform/windows/registry.h"

#include <vector>

#include "platform/windows/win32_error.h"

namespace cvx::platform::windows {

std::optional<std::u16string> read_registry_text(HKEY root, const wchar_t* subkey, const wchar_t* value,
                                                 std::size_t capacity) {
  std::vector<char16_t> buffer(capacity, u'\0');
  DWORD size = static_cast<DWORD>(capacity * sizeof(char16_t));
  const LSTATUS status = RegGetValueW(root, subkey, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  std::size_t length = 0;
  while (length < buffer.size() && buffer[length] != u'\0') ++length;
  return std::u16string(buffer.data(), length);
}

std::expected<void, PlatformError> write_registry_text(HKEY root, const std::wstring& key,
                                                       const std::optional<std::wstring>& name,
                                                       const std::wstring& data) {
  HKEY opened = nullptr;
  LSTATUS status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                   &opened, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(win32_error(static_cast<DWORD>(status)));
  const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(opened, name ? name->c_str() : nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::unexpected(win32_error(static_cast<DWORD>(status)));
  return {};
}

}  // namespace cvx::platform::windows
