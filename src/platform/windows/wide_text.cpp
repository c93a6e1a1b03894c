#include "platform/windows/wide_text.h"

#include "core/utf8.h"

namespace cvx::platform::windows {

// wchar_t is one UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide_from_utf8(std::string_view utf8) {
  const std::u16string units = core::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string utf8_from_wide(std::wstring_view wide) {
  return core::utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace cvx::platform::windows
