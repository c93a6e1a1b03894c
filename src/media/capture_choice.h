#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/failure.h"
#include "media/desktop_duplication.h"
#include "media/device.h"
#include "media/game_hook.h"
#include "media/graphics_capture.h"
#include "media/media_records.h"
#include "media/window_policy.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/duplication.h"
#include "platform/gpu.h"
#include "platform/graphics_capture.h"

namespace cvx::media {

inline constexpr std::string_view kMethodDuplication = "Desktop Duplication";
inline constexpr std::string_view kMethodGraphicsCapture = "Graphics Capture";
inline constexpr std::string_view kItemClosedLogLine =
    "Graphics Capture: o sistema encerrou a captura (janela fechada ou monitor desligado)";
inline constexpr std::string_view kMonitorGoneText = "o monitor compartilhado foi desconectado";

using LogFn = std::function<void(std::string_view)>;

// What the capture choice works with, all of the video thread.
struct CaptureContext {
  platform::IDesktop& desktop;
  platform::IGpuSystem& gpu;
  platform::IDuplicationSystem& duplication;
  platform::IGraphicsCaptureSystem& graphics;
  D3dDevice device;
  LogFn log;
  // The last "Desktop Duplication indisponível" line written; a retry that fails the same way
  // does not repeat it.
  std::string last_fallback_line;
  // Why the video processor cannot turn a rotated display's images, once it said so: a turned
  // display's duplication then gives way to Graphics Capture, which delivers upright images.
  std::optional<core::Failure> no_rotation;
  // A Monitor source's monitor, by its display device name, from its first opening on: every
  // later opening takes this monitor or none, since another one may come to its position in the
  // display list, or to its handle.
  std::optional<std::string> monitor_name;
};

// The open capture source of the video thread.
struct CaptureBackend {
  std::variant<DesktopDuplication, GraphicsCaptureSource, GameHookCapture> source;

  bool is_duplication() const { return source.index() == 0; }
  bool is_game_hook() const { return source.index() == 2; }
  GameHookCapture& game_hook() { return std::get<GameHookCapture>(source); }
  const GameHookCapture& game_hook() const { return std::get<GameHookCapture>(source); }
  DesktopDuplication& duplication() { return std::get<DesktopDuplication>(source); }
  GraphicsCaptureSource& graphics() { return std::get<GraphicsCaptureSource>(source); }
  std::string_view method() const {
    if (is_game_hook()) return kMethodGameHook;
    return is_duplication() ? kMethodDuplication : kMethodGraphicsCapture;
  }
  bool resized() const;
  // The size of the images the source delivers.
  platform::Size source_size() const;
};

core::Result<CaptureBackend> open_capture_source(CaptureContext& context, const VideoConfig& config,
                                                 CaptureTarget target);

// The note while Graphics Capture stands in for a rotated display's duplication.
std::string no_rotation_note(const core::Failure& refusal);

// The policy's memory between checks, kept by the video thread.
struct CaptureCheck {
  WindowPolicy policy;
  WindowState state;
  std::uint32_t window_frames = 0;
  std::optional<float> brightness;
  // The mismatch line last written while duplication stayed unavailable; it repeats only when
  // it changes.
  std::string last_retry_line;
  // The host's note while a duplication that stayed lost, or whose turned images the processor
  // cannot turn, is replaced by Graphics Capture.
  std::optional<std::string> lost_note;
};

enum class CheckOutcome {
  Nothing,
  SourceGone,          // the window is gone, the shared monitor was unplugged, or the system closed
                       // the captured item
  Replaced,            // the backend was replaced: rebuild the frame path and the encoder
  Resized,             // the same backend delivers another size or format: rebuild the frame path and
                       // the encoder
  StandIn,             // Graphics Capture replaced a duplication that stayed lost or whose turned images
                       // the processor cannot turn: rebuild, note it (lost_note) and report at once
  HookLeft,            // the hook left the game: capture the window, rebuild and report at once
  HookTextureChanged,  // the game's texture changed: rebuild and report at once
};

WindowState measure_window_state(platform::IDesktop& desktop, platform::WindowId window);

// The once-a-second check; `last_check` is the clock reading taken when it started.
CheckOutcome run_capture_check(CaptureContext& context, const VideoConfig& config, CaptureBackend& backend,
                               CaptureCheck& check, platform::Clock::time_point last_check);

}  // namespace cvx::media
