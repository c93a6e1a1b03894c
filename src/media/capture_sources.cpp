/*
 * Builds the picker's list of capture sources and ties windows and monitor names to current
 * monitor handles through IDesktop. Monitors come first, indexed by their position. They are
 * followed by each top-level window that capture_window_title admits.
 */
#include "media/capture_sources.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "platform/video_platform.h"

namespace cvx::media {

namespace {

constexpr std::size_t kTitleUnits = 255;
constexpr std::string_view kProductName = "Corvalumetrix";
constexpr std::string_view kShellWindow = "Program Manager";

}  // namespace

std::string monitor_label(std::size_t index, const std::optional<platform::MonitorRecord>& info) {
  // A monitor whose information cannot be read uses a default-constructed record. Width and height
  // are subtracted in 64 bits so that extreme rect edges cannot overflow.
  const platform::MonitorRecord record = info.value_or(platform::MonitorRecord{});
  const std::int64_t width = std::int64_t{record.rect.right} - record.rect.left;
  const std::int64_t height = std::int64_t{record.rect.bottom} - record.rect.top;
  // Monitors are numbered from 1, so index 0 is labelled Tela 1.
  return fmt::format("🖥 Tela {} ({}x{}{})", index + 1, width, height, record.primary ? ", principal" : "");
}

std::string window_label(std::string_view title) {
  return fmt::format("🗔 {}", title);
}

std::string cut_window_title(std::u16string_view title) {
  return core::utf16_to_utf8(title.substr(0, kTitleUnits));
}

std::optional<std::string> capture_window_title(platform::IDesktop& desktop, platform::WindowId window) {
  // Hidden, untitled, tool and cloaked windows are rejected before their title is fetched and
  // converted.
  if (!desktop.is_visible(window)) return std::nullopt;
  if (desktop.title_length(window) == 0) return std::nullopt;
  if (desktop.is_tool_window(window)) return std::nullopt;
  if (desktop.is_cloaked(window)) return std::nullopt;
  auto title = cut_window_title(desktop.title(window));
  // Titles equal to kProductName or kShellWindow are left out of the picker.
  if (title == kProductName || title == kShellWindow) return std::nullopt;
  return title;
}

std::vector<CaptureSourceItem> list_capture_sources(platform::IDesktop& desktop) {
  std::vector<CaptureSourceItem> items;
  const auto monitors = desktop.monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    items.push_back({CaptureSource{CaptureSource::Monitor{static_cast<std::uint32_t>(i)}},
                     monitor_label(i, desktop.monitor_info(monitors[i]))});
  }
  for (const auto window : desktop.top_level_windows()) {
    if (auto title = capture_window_title(desktop, window)) {
      items.push_back({CaptureSource{CaptureSource::Window{window}}, window_label(*title)});
    }
  }
  return items;
}

std::vector<CaptureSourceItem> list_capture_sources() {
  auto desktop = platform::system_video_platform().open_desktop();
  if (!desktop || !*desktop) return {};
  return list_capture_sources(**desktop);
}

FullscreenMonitor window_fullscreen_monitor(platform::IDesktop& desktop, platform::WindowId window) {
  // A hidden or minimized window is never fullscreen and reports monitor 0.
  if (!desktop.is_visible(window) || desktop.is_minimized(window)) return {false, 0};
  const auto rect = desktop.window_rect(window);
  if (!rect) return {false, 0};
  const auto monitor = desktop.monitor_from_window(window);
  const auto info = desktop.monitor_info(monitor);
  // Without the monitor's rect, coverage cannot be judged, but the monitor handle is still
  // returned.
  if (!info) return {false, monitor};
  const auto& m = info->rect;
  // The window may reach past the monitor's edges. For a 1920x1080 monitor at 0,0, a window from
  // -8,-8 to 1928,1088 covers it.
  const bool covers =
      rect->left <= m.left && rect->top <= m.top && rect->right >= m.right && rect->bottom >= m.bottom;
  return {!desktop.has_full_caption(window) && covers, monitor};
}

std::optional<std::string> monitor_name(platform::IDesktop& desktop, platform::MonitorId monitor) {
  auto info = desktop.monitor_info(monitor);
  // An empty name is reported as none, the same as unreadable information.
  if (!info || info->name.empty()) return std::nullopt;
  return std::move(info->name);
}

std::optional<platform::MonitorId> find_monitor(platform::IDesktop& desktop, std::string_view name) {
  for (const auto monitor : desktop.monitors()) {
    // The first monitor whose name matches is returned. Monitors with unreadable information never
    // match.
    if (monitor_name(desktop, monitor) == name) return monitor;
  }
  return std::nullopt;
}

}  // namespace cvx::media
