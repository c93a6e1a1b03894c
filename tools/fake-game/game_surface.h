#pragma once

// What the game stand-in needs of its system: a window to be captured, and textures it shares with
// the hook host by a 32-bit handle.

#include <atomic>
#include <cstdint>
#include <memory>

namespace fake_game {

// One published texture; it stays shared while the object lives.
struct GameTexture {
  virtual ~GameTexture() = default;
  // The handle the host opens the texture with.
  virtual std::uint32_t handle() const = 0;
  // Green picture with a white bar that moves four columns per frame.
  virtual void draw(int frame) = 0;
};

struct GameSurface {
  virtual ~GameSurface() = default;
  virtual std::uint32_t process_id() const = 0;
  // The top-level window a host would capture.
  virtual std::uint64_t window() const = 0;
  // The window whose swap chain the hook found: the top-level one, or the game's render window.
  virtual std::uint64_t hooked_window() const = 0;
  // The thread that owns the window, as the injector is told it.
  virtual std::uint32_t window_thread() const = 0;
  // Handles the window system's events and repaints; sets `quit` when the game is asked to close.
  virtual void pump(std::atomic<bool>& quit) = 0;
  // A new texture; `generation` counts the textures published so far, from 1.
  virtual std::unique_ptr<GameTexture> publish(std::uint32_t generation, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t format) = 0;
};

// The window, or nothing when the window system cannot be reached. Also arranges for `quit` to be
// set when the process is asked to end.
std::unique_ptr<GameSurface> open_game_surface(bool render_window, std::atomic<bool>& quit);

}  // namespace fake_game
