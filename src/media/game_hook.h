#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/failure.h"
#include "media/device.h"
#include "media/game_hook_files.h"
#include "media/game_hook_offsets.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/hook_process.h"
#include "platform/named_objects.h"
#include "platform/shared_texture.h"

namespace cvx::media {

inline constexpr std::string_view kMethodGameHook = "Injeção no jogo (OBS)";

// The helpers get this long before the start gives up on them.
inline constexpr std::chrono::seconds kHookHelperTimeout{15};

// What the hook host works with, all of the video thread.
struct GameHookPorts {
  platform::INamedObjects& objects;
  platform::IHookProcesses& processes;
  platform::IHookFiles& files;
  platform::ISharedTextures& textures;
  platform::IDesktop& desktop;
  platform::IClock& clock;
  std::optional<std::filesystem::path> local_app_data;
  const HookFileSet* hook_files;  // null: this build carries none
  OffsetsCache& offsets_cache;
};

// The system's ports, for the video thread (the desktop and clock are the thread's own).
GameHookPorts system_game_hook_ports(platform::IDesktop& desktop, platform::IClock& clock);

struct GameHookState;

// One connection to a hooked game. Dropping it stops the hook.
class GameHookCapture {
 public:
  explicit GameHookCapture(std::unique_ptr<GameHookState> state);
  GameHookCapture(GameHookCapture&&) noexcept;
  GameHookCapture& operator=(GameHookCapture&&) noexcept;
  ~GameHookCapture();

  GameHookState& state() { return *state_; }
  const GameHookState& state() const { return *state_; }

 private:
  std::unique_ptr<GameHookState> state_;
};

core::Result<GameHookCapture> start_game_hook(GameHookPorts& ports, const D3dDevice& device,
                                              platform::WindowId window, std::uint32_t fps);

// Reads the block and (re)opens the shared texture; on failure the capture is unchanged.
core::Result<void> open_hook_texture(GameHookCapture& capture);

// Signals Stop and closes everything, in the hook's order; dropping the capture does this.
void stop_game_hook(GameHookCapture& capture);

core::Result<std::unique_ptr<platform::INamedEvent>> open_hook_event(platform::INamedObjects& objects,
                                                                     std::uint32_t pid,
                                                                     std::string_view base);

// The game process has ended, or the hook signalled Exit or Stop (tested in this order, none
// waited for).
bool game_hook_left(GameHookCapture& capture);
// HookReady is signalled: the hook published a new texture (tested without waiting).
bool game_hook_frame_ready(GameHookCapture& capture);
// The texture was re-opened with another size or format; cleared by the caller.
bool& game_hook_texture_changed(GameHookCapture& capture);
// Drops the texture until a later re-open succeeds; `why` is kept as the reason it is lost.
void release_hook_texture(GameHookCapture& capture, core::Failure why);
// Why the texture was dropped; nothing while one is held.
const std::optional<core::Failure>& game_hook_texture_lost(const GameHookCapture& capture);
// The game's latest image, or null while no texture is held.
const platform::ITexture* game_hook_image(GameHookCapture& capture);
platform::Size game_hook_size(const GameHookCapture& capture);
// The texture's format as its DXGI number; 87 while no texture is held.
std::uint32_t game_hook_format(const GameHookCapture& capture);

}  // namespace cvx::media
