#include "platform/windows/win32_error.h"

#include "platform/windows/wide_text.h"

namespace cvx::platform::windows {

PlatformError win32_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer) text.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  // The system's texts end in a line break.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return PlatformError{static_cast<std::int64_t>(code), utf8_from_wide(text)};
}

PlatformError last_error() {
  return win32_error(GetLastError());
}

core::Failure win32_failure(std::string context, DWORD code) {
  return to_failure(win32_error(code)).wrapped(std::move(context));
}

}  // namespace cvx::platform::windows
