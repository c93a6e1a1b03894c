#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace cvx::media {

// The captured window's state at the last check.
struct WindowState {
  bool fullscreen = false;
  bool foreground = true;
  bool minimized = false;
  bool operator==(const WindowState&) const = default;
};

// What a window source should be captured through: the window itself, or its whole monitor.
enum class CaptureTarget { Window, Monitor };

struct WindowPolicy {
  CaptureTarget target = CaptureTarget::Window;
  std::optional<platform::Clock::time_point> dark_since;
  std::optional<platform::Clock::time_point> bright_since;
  bool window_frames_seen = false;
  bool probe_latch = false;
  bool operator==(const WindowPolicy&) const = default;
};

// One check: `window_images` is true when the window capture delivered images since the last
// check; `brightness` the first measurement of that second. Returns the new target.
CaptureTarget run_window_policy(WindowPolicy& policy, const WindowState& state, bool window_images,
                                std::optional<float> brightness, platform::Clock::time_point last_check);

// Whether the next image should be measured.
bool should_probe(const WindowPolicy& policy, const WindowState& state, std::optional<float> brightness);

// "WindowState { fullscreen: true, foreground: true, minimized: false }"
std::string format_window_state(const WindowState& state);
// "None" or "Some(1.25)" with the shortest text that reads back as the same float.
std::string format_brightness(std::optional<float> brightness);
std::string_view target_name(CaptureTarget target);  // "Window" / "Monitor"
std::string_view target_word(CaptureTarget target);  // "janela" / "monitor"

}  // namespace cvx::media
