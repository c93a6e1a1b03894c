#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "media/game_hook.h"
#include "platform/texture.h"

namespace cvx::media {

// What the video thread writes when the hook leaves the game, and the note the host then sees.
inline constexpr std::string_view kHookLeftLogLine = "o hook saiu do jogo: seguindo pela captura de janela";
inline constexpr std::string_view kHookStoppedNote = "a injeção parou: seguindo pela captura de janela";

// The log line and the note for a start that failed (the failure with its causes).
std::string hook_start_failed_log_line(const core::Failure& failure);
std::string hook_start_failed_note(const core::Failure& failure);

// The log line when the hook still signals but its texture cannot be opened any more.
std::string hook_texture_lost_log_line(const core::Failure& failure);

enum class GameHookCheck {
  Nothing,
  Left,            // back to window capture: replace the backend, rebuild, report at once
  TextureLost,     // the same, as the hook's texture cannot be opened any more
  TextureChanged,  // same backend, rebuild, report at once
};

// The per-second check of a hooked game: the process, then Exit, then Stop; then a texture that
// stayed lost since a tick failed to re-open it (the picture would freeze); else a texture that
// changed (the flag is cleared here).
GameHookCheck check_game_hook(GameHookCapture& capture);

// The grab of one tick: a signalled HookReady re-opens the texture (a failure drops the texture
// until a later re-open works, and the next check fails over); while a texture is held every tick
// is an image, handed to `copy`.
// Returns whether an image was handed over.
bool grab_game_hook_frame(GameHookCapture& capture,
                          const std::function<void(const platform::ITexture&)>& copy);

}  // namespace cvx::media
