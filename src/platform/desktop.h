#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cvx::platform {

// Window and monitor ids are 64-bit handles (HWND/HMONITOR values; an X window id or a RandR
// monitor position + 1 here). 0 is no window or monitor.
using WindowId = std::uint64_t;
using MonitorId = std::uint64_t;

struct RectI {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const RectI&) const = default;
};

struct MonitorRecord {
  RectI rect;
  bool primary = false;
  // The display device name (MONITORINFOEXW.szDevice, the DXGI output's DeviceName; the RandR
  // monitor's name here). It stays while the monitor is connected, where its handle and its
  // position in the list may go to another monitor after the list changed.
  std::string name;
  bool operator==(const MonitorRecord&) const = default;
};

struct ThreadProcess {
  std::uint32_t tid = 0;
  std::uint32_t pid = 0;
};

// Monitors and top-level windows. One instance per thread: each holds its own connection to
// the window system.
struct IDesktop {
  virtual ~IDesktop() = default;
  // EnumDisplayMonitors order.
  virtual std::vector<MonitorId> monitors() = 0;
  // GetMonitorInfoW; nullopt when the call fails.
  virtual std::optional<MonitorRecord> monitor_info(MonitorId monitor) = 0;
  // MonitorFromWindow(MONITOR_DEFAULTTONEAREST); 0 when there is none.
  virtual MonitorId monitor_from_window(WindowId window) = 0;
  // EnumWindows order: top of the stacking order first.
  virtual std::vector<WindowId> top_level_windows() = 0;
  virtual bool is_window(WindowId window) = 0;                       // IsWindow
  virtual bool is_visible(WindowId window) = 0;                      // IsWindowVisible
  virtual bool is_minimized(WindowId window) = 0;                    // IsIconic
  virtual int title_length(WindowId window) = 0;                     // GetWindowTextLengthW, in UTF-16 units
  virtual std::u16string title(WindowId window) = 0;                 // the whole title, uncut
  virtual bool is_tool_window(WindowId window) = 0;                  // WS_EX_TOOLWINDOW
  virtual bool is_cloaked(WindowId window) = 0;                      // DWMWA_CLOAKED; false when unknown
  virtual bool has_full_caption(WindowId window) = 0;                // both WS_CAPTION bits
  virtual std::optional<RectI> window_rect(WindowId window) = 0;     // GetWindowRect
  virtual std::optional<WindowId> foreground_window() = 0;           // GetForegroundWindow
  virtual ThreadProcess window_thread_process(WindowId window) = 0;  // {0, 0} when gone
};

}  // namespace cvx::platform
