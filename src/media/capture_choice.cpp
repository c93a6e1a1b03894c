#include "media/capture_choice.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "media/capture_sources.h"
#include "media/convert.h"
#include "media/game_hook_video.h"

namespace cvx::media {

namespace {

std::optional<platform::WindowId> window_of(const VideoConfig& config) {
  if (const auto* w = std::get_if<CaptureSource::Window>(&config.source.value)) return w->handle;
  return std::nullopt;
}

core::Result<CaptureBackend> open_duplication(CaptureContext& context, const std::string& monitor) {
  auto duplication = open_desktop_duplication({&context.desktop, &context.gpu, &context.duplication},
                                              context.device, monitor);
  if (!duplication) return std::unexpected(std::move(duplication.error()));
  const auto rotation = duplication->rotation;
  if (context.no_rotation && rotation != platform::DisplayRotation::Identity &&
      rotation != platform::DisplayRotation::Unspecified) {
    return std::unexpected(*context.no_rotation);
  }
  return CaptureBackend{std::move(*duplication)};
}

struct SourceMonitor {
  std::string name;
  platform::MonitorId handle = 0;
};

// The monitor a Monitor source shows: at its first opening the one at its position in the display
// list, whose name is then kept; from then on the one of that name, wherever it stands now.
core::Result<SourceMonitor> source_monitor(CaptureContext& context, const VideoConfig& config) {
  if (context.monitor_name) {
    const auto handle = find_monitor(context.desktop, *context.monitor_name);
    if (!handle) return core::fail(std::string(kMonitorGoneText));
    return SourceMonitor{*context.monitor_name, *handle};
  }
  const auto index = std::get<CaptureSource::Monitor>(config.source.value).index;
  const auto monitors = context.desktop.monitors();
  std::optional<std::string> name;
  if (index < monitors.size()) name = monitor_name(context.desktop, monitors[index]);
  if (!name) return core::fail(fmt::format("monitor {} não existe (há {})", index, monitors.size()));
  context.monitor_name = name;
  return SourceMonitor{std::move(*name), monitors[index]};
}

core::Result<GraphicsCaptureSource> open_graphics_source(CaptureContext& context, const VideoConfig& config) {
  if (auto window = window_of(config)) return open_window_capture(context.graphics, context.device, *window);
  auto monitor = source_monitor(context, config);
  if (!monitor) return std::unexpected(std::move(monitor.error()));
  return open_monitor_capture(context.graphics, context.device, monitor->handle);
}

core::Result<CaptureBackend> open_graphics(CaptureContext& context, const VideoConfig& config) {
  auto source = open_graphics_source(context, config);
  if (!source) return std::unexpected(std::move(source.error()));
  return CaptureBackend{std::move(*source)};
}

struct Opened {
  core::Result<CaptureBackend> backend;
  std::optional<core::Failure> duplication_failure;  // set when duplication was tried and failed
};

std::string fallback_line(const core::Failure& failure) {
  return fmt::format("Desktop Duplication indisponível ({}); usando a captura comum", failure.with_causes());
}

// With fall_back false, a source that would end on Graphics Capture fails instead. A window
// through its monitor takes the monitor it is on now; a Monitor source its own or none.
Opened open_source(CaptureContext& context, const VideoConfig& config, CaptureTarget target, bool fall_back) {
  std::optional<std::string> monitor;
  if (auto window = window_of(config)) {
    if (target == CaptureTarget::Monitor) {
      const auto found = window_fullscreen_monitor(context.desktop, *window);
      if (found.fullscreen) monitor = monitor_name(context.desktop, found.monitor);
    }
  } else {
    auto shown = source_monitor(context, config);
    if (!shown) return {std::unexpected(std::move(shown.error())), std::nullopt};
    monitor = std::move(shown->name);
  }
  if (!monitor) {
    if (!fall_back) return {core::fail("a captura de monitor não se aplica agora"), std::nullopt};
    return {open_graphics(context, config), std::nullopt};
  }
  auto duplication = open_duplication(context, *monitor);
  if (duplication) return {std::move(duplication), std::nullopt};
  if (!fall_back) return {std::unexpected(duplication.error()), duplication.error()};
  auto line = fallback_line(duplication.error());
  if (context.log) context.log(line);
  context.last_fallback_line = std::move(line);
  return {open_graphics(context, config), duplication.error()};
}

}  // namespace

bool CaptureBackend::resized() const {
  if (const auto* d = std::get_if<DesktopDuplication>(&source)) return d->resized;
  if (const auto* g = std::get_if<GraphicsCaptureSource>(&source)) return g->resized;
  return false;  // a game's new texture is its own check
}

platform::Size CaptureBackend::source_size() const {
  if (const auto* d = std::get_if<DesktopDuplication>(&source)) return {d->width, d->height};
  if (const auto* h = std::get_if<GameHookCapture>(&source)) return game_hook_size(*h);
  const auto& size = std::get<GraphicsCaptureSource>(source).content_size;
  return {static_cast<std::uint32_t>(std::max(size.w, 0)), static_cast<std::uint32_t>(std::max(size.h, 0))};
}

core::Result<CaptureBackend> open_capture_source(CaptureContext& context, const VideoConfig& config,
                                                 CaptureTarget target) {
  return open_source(context, config, target, true).backend;
}

std::string no_rotation_note(const core::Failure& refusal) {
  if (refusal.causes.empty()) return fmt::format("{}: seguindo pela captura comum", refusal.message);
  return fmt::format("{} ({}): seguindo pela captura comum", refusal.message,
                     fmt::join(refusal.causes, ": "));
}

WindowState measure_window_state(platform::IDesktop& desktop, platform::WindowId window) {
  WindowState state;
  state.fullscreen = window_fullscreen_monitor(desktop, window).fullscreen;
  state.foreground = desktop.foreground_window() == window;
  state.minimized = desktop.is_minimized(window);
  return state;
}

CheckOutcome run_capture_check(CaptureContext& context, const VideoConfig& config, CaptureBackend& backend,
                               CaptureCheck& check, platform::Clock::time_point last_check) {
  const auto window = window_of(config);
  // The shared monitor was unplugged: whatever stands at its position now is not shown.
  if (context.monitor_name && !find_monitor(context.desktop, *context.monitor_name)) {
    if (context.log) context.log(fmt::format("{} ({})", kMonitorGoneText, *context.monitor_name));
    return CheckOutcome::SourceGone;
  }
  if (const auto* graphics = std::get_if<GraphicsCaptureSource>(&backend.source);
      graphics && graphics->session->item_closed()) {
    if (context.log) context.log(kItemClosedLogLine);
    return CheckOutcome::SourceGone;
  }
  CaptureTarget target = CaptureTarget::Monitor;
  if (window) {
    if (!context.desktop.is_window(*window)) return CheckOutcome::SourceGone;
    if (backend.is_game_hook()) {
      switch (check_game_hook(backend.game_hook())) {
        case GameHookCheck::Left:
          if (context.log) context.log(kHookLeftLogLine);
          return CheckOutcome::HookLeft;
        case GameHookCheck::TextureLost:
          if (context.log)
            context.log(hook_texture_lost_log_line(*game_hook_texture_lost(backend.game_hook())));
          return CheckOutcome::HookLeft;
        case GameHookCheck::TextureChanged:
          return CheckOutcome::HookTextureChanged;
        case GameHookCheck::Nothing:
          return CheckOutcome::Nothing;
      }
    }
    check.state = measure_window_state(context.desktop, *window);
    const bool images = check.window_frames > 0 && !backend.is_duplication();
    target = run_window_policy(check.policy, check.state, images, check.brightness, last_check);
    if (context.log) {
      context.log(fmt::format("janela: {} · {} quadros · brilho {} · {} → {}",
                              format_window_state(check.state), check.window_frames,
                              format_brightness(check.brightness), backend.method(), target_name(target)));
    }
  }
  check.window_frames = 0;
  check.brightness.reset();

  const bool mismatch = (target == CaptureTarget::Monitor) != backend.is_duplication();
  if (!mismatch) {
    check.last_retry_line.clear();
    context.last_fallback_line.clear();
  }
  // A duplication whose access stays lost (not for the secure desktop, which passes) gives way
  // to Graphics Capture; the mismatch then retries it each second.
  if (!mismatch && backend.is_duplication()) {
    if (auto lost = duplication_stays_lost(backend.duplication(), last_check)) {
      auto line = fallback_line(*lost);
      if (context.log) context.log(line);
      context.last_fallback_line = std::move(line);
      auto opened = open_graphics(context, config);
      if (!opened) return CheckOutcome::Nothing;
      check.lost_note =
          fmt::format("a captura da tela se perdeu ({}): seguindo pela captura comum", lost->with_causes());
      backend = std::move(*opened);
      return CheckOutcome::StandIn;
    }
  }
  // A capture item whose content changed size keeps its session (its pool already follows the
  // new size), a duplication whose images changed format keeps its duplication: only the frame
  // path is rebuilt.
  auto* graphics = std::get_if<GraphicsCaptureSource>(&backend.source);
  auto* duplicated = std::get_if<DesktopDuplication>(&backend.source);
  auto path_changed = [&] {
    bool* changed = graphics ? &graphics->resized : duplicated ? &duplicated->path_changed : nullptr;
    if (!changed || !*changed) return CheckOutcome::Nothing;
    *changed = false;
    return CheckOutcome::Resized;
  };
  if (!mismatch && (!backend.resized() || graphics)) return path_changed();

  std::string mismatch_line;
  if (mismatch) {
    mismatch_line = fmt::format("captura: {} ({}, atual: {})", target_word(target),
                                format_window_state(check.state), backend.method());
  }
  // A working window capture is kept while duplication stays unavailable: replacing it with
  // another one every second would rebuild the encoder and force a keyframe each time.
  if (mismatch && target == CaptureTarget::Monitor) {
    auto opened = open_source(context, config, target, false);
    if (opened.backend) {
      check.last_retry_line.clear();
      context.last_fallback_line.clear();
      if (context.log) context.log(mismatch_line);
      backend = std::move(*opened.backend);
      return CheckOutcome::Replaced;
    }
    if (mismatch_line != check.last_retry_line) {
      if (context.log) context.log(mismatch_line);
      check.last_retry_line = mismatch_line;
    }
    if (opened.duplication_failure) {
      auto line = fallback_line(*opened.duplication_failure);
      if (line != context.last_fallback_line) {
        if (context.log) context.log(line);
        context.last_fallback_line = std::move(line);
      }
    }
    return path_changed();
  }
  if (mismatch && context.log) context.log(mismatch_line);
  // DXGI allows one duplication of an output per process: the old one goes before the output is
  // duplicated again. Should the new source fail, the old one duplicates anew on its next image.
  if (backend.is_duplication()) backend.duplication().duplication.reset();
  auto opened = open_source(context, config, target, true);
  if (!opened.backend) return CheckOutcome::Nothing;
  backend = std::move(*opened.backend);
  // A display turned again, which the processor cannot follow: the host's note says so again.
  if (opened.duplication_failure && is_rotation_refusal(*opened.duplication_failure)) {
    check.lost_note = no_rotation_note(*opened.duplication_failure);
    return CheckOutcome::StandIn;
  }
  return CheckOutcome::Replaced;
}

}  // namespace cvx::media
