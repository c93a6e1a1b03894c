#pragma once

// A top-level window of the test process, painted in one colour, for the capture and window-list
// tests; destroyed with the object.

#include <windows.h>

#include <cstdint>
#include <string>

namespace cvx::test {

class TestWindow {
 public:
  TestWindow(const std::wstring& title, DWORD style, DWORD ex_style, RECT rect,
             COLORREF colour = RGB(0, 128, 255))
      : brush_(CreateSolidBrush(colour)) {
    // One class for every window of the process, registered once and without a brush of its own:
    // each window erases with its own brush, which lives as long as the window.
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClass;
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    window_ =
        CreateWindowExW(ex_style, kClass, title.c_str(), style, rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr), brush_);
    if (window_ && (style & WS_VISIBLE)) {
      UpdateWindow(window_);
      pump();
    }
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() {
    if (window_) DestroyWindow(window_);
    DeleteObject(brush_);
  }

  HWND hwnd() const { return window_; }
  std::uint64_t id() const { return reinterpret_cast<std::uint64_t>(window_); }

  // Handles what the system queued for the thread's windows.
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

 private:
  static constexpr const wchar_t* kClass = L"CorvalumetrixTestWindow";

  // The window's brush comes with its creation and erases its background.
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_ERASEBKGND) {
      const auto brush = reinterpret_cast<HBRUSH>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (brush) {
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
        return 1;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HBRUSH brush_;
  HWND window_ = nullptr;
};

}  // namespace cvx::test
