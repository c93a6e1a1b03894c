#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_records.h"
#include "platform/desktop.h"

namespace cvx::media {

// One entry of the source picker: what to capture and how the host window shows it.
struct CaptureSourceItem {
  CaptureSource source;
  std::string label;
  bool operator==(const CaptureSourceItem&) const = default;
};

// Monitors first, in the system's order, then ordinary top-level windows from the top down.
// Never fails: what an enumeration collected before failing is kept.
std::vector<CaptureSourceItem> list_capture_sources(platform::IDesktop& desktop);
// The same on the system's desktop; empty when there is none.
std::vector<CaptureSourceItem> list_capture_sources();

// "🖥 Tela {} ({}x{}{})"; a monitor whose information cannot be read shows 0x0.
std::string monitor_label(std::size_t index, const std::optional<platform::MonitorRecord>& info);
// "🗔 {}"
std::string window_label(std::string_view title);

// A window title as the system's 256-unit buffer returns it: at most 255 UTF-16 units, then
// converted with invalid units replaced.
std::string cut_window_title(std::u16string_view title);

// The title of a window the picker offers, or nothing when the window is left out.
std::optional<std::string> capture_window_title(platform::IDesktop& desktop, platform::WindowId window);

struct FullscreenMonitor {
  bool fullscreen = false;
  platform::MonitorId monitor = 0;  // 0: none
  bool operator==(const FullscreenMonitor&) const = default;
};

// Whether the window covers its nearest monitor without a caption, and that monitor.
FullscreenMonitor window_fullscreen_monitor(platform::IDesktop& desktop, platform::WindowId window);

// A monitor's display device name, which stays its own while it is connected; nothing when its
// information cannot be read.
std::optional<std::string> monitor_name(platform::IDesktop& desktop, platform::MonitorId monitor);
// The handle of the monitor of that name now; nothing when no connected monitor has it.
std::optional<platform::MonitorId> find_monitor(platform::IDesktop& desktop, std::string_view name);

}  // namespace cvx::media
