#pragma once

// Steps of the game-hook protocol tests that read a running capture of the game stand-in
// (tools/fake-game), the same on every system.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/device.h"
#include "media/game_hook.h"

namespace cvx::test {

// The block as the stand-in reads it after a start at 30 fps: the frame interval, the version
// bytes and the offsets slots of the offsets stand-in's output.
inline const std::string kInitializedAt30Fps =
    "initialized interval 33333333 version 0 0 0 1 offsets 4369 8738 8755 8772 8789 8806 6699 13124 "
    "13141 0 0 0 0 0 0 0 0 13158 0";

// The colour (B, G, R) at a point of the game's latest image; -1s without one.
inline std::array<int, 3> game_pixel(const media::D3dDevice& device, media::GameHookCapture& capture,
                                     std::uint32_t x, std::uint32_t y) {
  const auto* image = media::game_hook_image(capture);
  if (!image) return {-1, -1, -1};
  auto mapped = device.device->map_for_read(*image);
  if (!mapped) return {-1, -1, -1};
  const auto* p = mapped->data + std::size_t{y} * mapped->row_pitch + std::size_t{x} * 4;
  return {p[0], p[1], p[2]};
}

// Re-opens the texture at each HookReady until it has done so `wanted` times (or about 2 s
// passed); a texture of the same size is no change. Returns how often it re-opened.
inline int reopen_published_textures(media::GameHookCapture& capture, int wanted) {
  int reopened = 0;
  for (int i = 0; i < 200 && reopened < wanted; ++i) {
    if (media::game_hook_frame_ready(capture)) {
      EXPECT_TRUE(media::open_hook_texture(capture));
      EXPECT_FALSE(media::game_hook_texture_changed(capture));
      ++reopened;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return reopened;
}

struct WatchedGame {
  std::vector<std::string> changes;  // "WxH format" of each changed texture, in order
  bool left = false;
};

// Follows the capture as the video thread does until the game leaves (or about 5 s passed).
inline WatchedGame watch_until_left(media::GameHookCapture& capture) {
  WatchedGame watched;
  for (int i = 0; i < 1000; ++i) {
    if (media::game_hook_left(capture)) {
      watched.left = true;
      break;
    }
    if (media::game_hook_frame_ready(capture) && media::open_hook_texture(capture) &&
        media::game_hook_texture_changed(capture)) {
      media::game_hook_texture_changed(capture) = false;
      const auto size = media::game_hook_size(capture);
      watched.changes.push_back(std::to_string(size.w) + "x" + std::to_string(size.h) + " " +
                                std::to_string(media::game_hook_format(capture)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return watched;
}

}  // namespace cvx::test
