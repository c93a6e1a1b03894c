// The sound choice's question about a Store app's frame window, on real windows of this
// process (a window needs Wine's X display).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/process_snapshot.h"

namespace cvx::platform {
namespace {

// A frame window's hosted app is the process of its child of the core window's class; a window
// without such a child hosts none.
TEST(HostedWindow, AFramesAppIsTheProcessOfItsCoreWindowChild) {
  EXPECT_EQ(hosted_window_process_id(0), 0u);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const wchar_t* name : {L"CvxTestFrame", L"Windows.UI.Core.CoreWindow"}) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = name;
    ASSERT_TRUE(RegisterClassExW(&window_class) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
  }
  // Never shown.
  HWND frame = CreateWindowExW(0, L"CvxTestFrame", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               instance, nullptr);
  ASSERT_NE(frame, nullptr) << GetLastError();
  const auto handle = [](HWND window) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
  };
  EXPECT_EQ(hosted_window_process_id(handle(frame)), 0u);
  HWND core = CreateWindowExW(0, L"Windows.UI.Core.CoreWindow", L"", WS_CHILD, 0, 0, 50, 50, frame, nullptr,
                              instance, nullptr);
  ASSERT_NE(core, nullptr) << GetLastError();
  EXPECT_EQ(hosted_window_process_id(handle(frame)), GetCurrentProcessId());
  DestroyWindow(frame);
}

}  // namespace
}  // namespace cvx::platform
