#include "media/game_hook_video.h"

#include <fmt/format.h>

namespace cvx::media {

std::string hook_start_failed_log_line(const core::Failure& failure) {
  return fmt::format("injeção no jogo falhou: {}", failure.with_causes());
}

std::string hook_start_failed_note(const core::Failure& failure) {
  return fmt::format("a injeção falhou ({}): seguindo pela captura de janela", failure.with_causes());
}

std::string hook_texture_lost_log_line(const core::Failure& failure) {
  return fmt::format("a textura do jogo sumiu ({}): seguindo pela captura de janela", failure.with_causes());
}

GameHookCheck check_game_hook(GameHookCapture& capture) {
  if (game_hook_left(capture)) return GameHookCheck::Left;
  if (game_hook_texture_lost(capture)) return GameHookCheck::TextureLost;
  if (auto& changed = game_hook_texture_changed(capture); changed) {
    changed = false;
    return GameHookCheck::TextureChanged;
  }
  return GameHookCheck::Nothing;
}

bool grab_game_hook_frame(GameHookCapture& capture,
                          const std::function<void(const platform::ITexture&)>& copy) {
  if (game_hook_frame_ready(capture)) {
    if (auto opened = open_hook_texture(capture); !opened)
      release_hook_texture(capture, std::move(opened.error()));
  }
  const auto* image = game_hook_image(capture);
  if (!image) return false;
  copy(*image);
  return true;
}

}  // namespace cvx::media
