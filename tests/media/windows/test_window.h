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
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    wc.hbrBackground = brush_;
    RegisterClassW(&wc);  // a second registration fails harmlessly
    window_ =
        CreateWindowExW(ex_style, kClass, title.c_str(), style, rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top, nullptr, nullptr, wc.hInstance, nullptr);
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
  HBRUSH brush_;
  HWND window_ = nullptr;
};

}  // namespace cvx::test
