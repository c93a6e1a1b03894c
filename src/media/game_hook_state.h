#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/failure.h"

#include "media/device.h"
#include "platform/desktop.h"
#include "platform/hook_process.h"
#include "platform/named_objects.h"
#include "platform/shared_texture.h"

namespace cvx::media {

// The fields of a hooked game's connection, released by stop_game_hook in its order.
struct GameHookState {
  platform::INamedObjects* objects = nullptr;
  platform::ISharedTextures* textures = nullptr;
  D3dDevice device;
  platform::WindowId window = 0;
  std::unique_ptr<platform::IGameProcess> process;
  std::unique_ptr<platform::INamedMutex> keep_alive;
  std::unique_ptr<platform::ISharedView> info_view;
  std::unique_ptr<platform::INamedMapping> info_mapping;
  std::unique_ptr<platform::INamedEvent> stop_event;
  std::unique_ptr<platform::INamedEvent> ready_event;
  std::unique_ptr<platform::INamedEvent> exit_event;
  std::unique_ptr<platform::ISharedTexture> texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  bool texture_changed = false;
  std::optional<core::Failure> texture_lost;  // why the texture was dropped, until a re-open works
  bool stopped = false;
};

}  // namespace cvx::media
