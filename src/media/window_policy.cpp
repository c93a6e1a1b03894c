/*
 * Decides, at each check, whether a full-screen window is captured directly or through its whole
 * monitor. run_window_policy keeps timers for how long window images have been dark or bright,
 * whether the window delivered images, and a latch that ends brightness probing. Leaving full
 * screen resets everything, and minimizing changes nothing. Once Monitor is chosen, it stays until
 * the window leaves full screen.
 */
#include "media/window_policy.h"

#include <chrono>

#include <fmt/format.h>

#include "media/brightness.h"

namespace cvx::media {

namespace {

// The difference is truncated to whole seconds, so 2.9 s gives 2 and fails, while 3.0 s passes.
bool three_whole_seconds(platform::Clock::time_point since, platform::Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count() >= 3;
}

// For example, with dark_since at 10.0 s and now at 13.0 s, the target becomes Monitor. Any dark
// check also clears the bright timer.
CaptureTarget dark_step(WindowPolicy& p, bool n, platform::Clock::time_point now) {
  if (!p.dark_since) p.dark_since = now;
  p.target = three_whole_seconds(*p.dark_since, now) ? CaptureTarget::Monitor : CaptureTarget::Window;
  p.bright_since.reset();
  p.window_frames_seen = n;
  return p.target;
}

}  // namespace

CaptureTarget run_window_policy(WindowPolicy& p, const WindowState& state, bool n, std::optional<float> b,
                                platform::Clock::time_point now) {
  if (state.minimized) return p.target;
  if (!state.fullscreen) {
    p = WindowPolicy{};
    return p.target;
  }
  if (p.target == CaptureTarget::Monitor) return p.target;
  const bool g = state.foreground;
  // A bright image while the window is in the foreground clears the dark timer. Three whole
  // seconds of bright images set the latch that stops should_probe.
  if (n && g) {
    if (b && *b < kDarkBrightness) return dark_step(p, n, now);
    p.window_frames_seen = true;
    if (!p.bright_since) p.bright_since = now;
    if (three_whole_seconds(*p.bright_since, now)) p.probe_latch = true;
    p.dark_since.reset();
    return p.target = CaptureTarget::Window;
  }
  if (n) {
    p.window_frames_seen = true;
    p.dark_since.reset();
    return p.target = CaptureTarget::Window;
  }
  // In the foreground without images, the check counts as dark only if the window has delivered no
  // images since the last reset.
  if (g) {
    if (!p.window_frames_seen) return dark_step(p, n, now);
    return p.target = CaptureTarget::Window;
  }
  p.dark_since.reset();
  return p.target = CaptureTarget::Window;
}

bool should_probe(const WindowPolicy& policy, const WindowState& state, std::optional<float> brightness) {
  return !brightness && policy.target == CaptureTarget::Window && !policy.probe_latch && state.fullscreen;
}

std::string format_window_state(const WindowState& s) {
  return fmt::format("WindowState {{ fullscreen: {}, foreground: {}, minimized: {} }}", s.fullscreen,
                     s.foreground, s.minimized);
}

std::string format_brightness(std::optional<float> brightness) {
  if (!brightness) return "None";
  // {fmt} writes a float in its shortest round-trip form.
  return fmt::format("Some({})", *brightness);
}

std::string_view target_name(CaptureTarget target) {
  return target == CaptureTarget::Window ? "Window" : "Monitor";
}

std::string_view target_word(CaptureTarget target) {
  return target == CaptureTarget::Window ? "janela" : "monitor";
}

}  // namespace cvx::media
