#include "platform/message_box.h"

#include <windows.h>

#include <cstdio>

#include "platform/windows/wide_text.h"

namespace cvx::platform {

void show_warning_message(std::string_view caption, std::string_view text) {
  const std::wstring wide_text = windows::wide_from_utf8(text);
  const std::wstring wide_caption = windows::wide_from_utf8(caption);
  if (MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), MB_OK | MB_ICONWARNING) > 0) return;
  // No desktop to show it on (a service, a headless session): the text goes to standard error.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace cvx::platform
