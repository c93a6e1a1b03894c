#include "platform/windows/win32_desktop.h"

#include <dwmapi.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/windows/wide_text.h"

namespace cvx::platform::windows {

namespace {

HWND hwnd(WindowId window) {
  return reinterpret_cast<HWND>(window);
}

BOOL CALLBACK collect_monitor_handle(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<MonitorId>*>(list)->push_back(reinterpret_cast<MonitorId>(monitor));
  return TRUE;
}

BOOL CALLBACK collect_window(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<WindowId>*>(list)->push_back(reinterpret_cast<WindowId>(window));
  return TRUE;
}

RectI to_rect(const RECT& r) {
  return RectI{r.left, r.top, r.right, r.bottom};
}

class Win32Desktop final : public IDesktop {
 public:
  std::vector<MonitorId> monitors() override {
    std::vector<MonitorId> list;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor_handle, reinterpret_cast<LPARAM>(&list));
    return list;
  }

  std::optional<MonitorRecord> monitor_info(MonitorId monitor) override {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) return std::nullopt;
    return MonitorRecord{to_rect(info.rcMonitor), (info.dwFlags & MONITORINFOF_PRIMARY) != 0,
                         utf8_from_wide(info.szDevice)};
  }

  MonitorId monitor_from_window(WindowId window) override {
    return reinterpret_cast<MonitorId>(MonitorFromWindow(hwnd(window), MONITOR_DEFAULTTONEAREST));
  }

  std::vector<WindowId> top_level_windows() override {
    std::vector<WindowId> list;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&list));
    return list;
  }

  bool is_window(WindowId window) override { return IsWindow(hwnd(window)) != FALSE; }
  bool is_visible(WindowId window) override { return IsWindowVisible(hwnd(window)) != FALSE; }
  bool is_minimized(WindowId window) override { return IsIconic(hwnd(window)) != FALSE; }
  int title_length(WindowId window) override { return GetWindowTextLengthW(hwnd(window)); }

  std::u16string title(WindowId window) override {
    // The length may grow between the two calls; a title read short is still a title.
    const int length = GetWindowTextLengthW(hwnd(window));
    if (length <= 0) return {};
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = GetWindowTextW(hwnd(window), reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
  }

  bool is_tool_window(WindowId window) override {
    return (GetWindowLongW(hwnd(window), GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
  }

  bool is_cloaked(WindowId window) override {
    DWORD cloaked = 0;
    if (FAILED(DwmGetWindowAttribute(hwnd(window), DWMWA_CLOAKED, &cloaked, sizeof cloaked))) return false;
    return cloaked != 0;
  }

  bool has_full_caption(WindowId window) override {
    return (GetWindowLongW(hwnd(window), GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
  }

  std::optional<RectI> window_rect(WindowId window) override {
    RECT r{};
    if (!GetWindowRect(hwnd(window), &r)) return std::nullopt;
    return to_rect(r);
  }

  std::optional<WindowId> foreground_window() override {
    const HWND window = GetForegroundWindow();
    if (!window) return std::nullopt;
    return reinterpret_cast<WindowId>(window);
  }

  ThreadProcess window_thread_process(WindowId window) override {
    DWORD pid = 0;
    const DWORD tid = GetWindowThreadProcessId(hwnd(window), &pid);
    if (tid == 0) return {};
    return {tid, pid};
  }
};

}  // namespace

std::unique_ptr<IDesktop> open_win32_desktop() {
  return std::make_unique<Win32Desktop>();
}

}  // namespace cvx::platform::windows
