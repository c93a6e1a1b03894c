#include "platform/windows/hresult_error.h"

#include <string>

#include "core/utf8.h"

namespace cvx::platform::windows {

PlatformError hresult_error(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (length > 0 && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer) LocalFree(buffer);
  // The system's texts end in a line break.
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
    text.pop_back();
  return PlatformError{hresult_code(static_cast<std::uint32_t>(hr)), core::utf16_to_utf8(text)};
}

}  // namespace cvx::platform::windows
