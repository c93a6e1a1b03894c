#pragma once

#include <cstdint>
#include <memory>

#include "core/failure.h"
#include "media/cursor_shape.h"
#include "media/device.h"
#include "platform/cursor.h"
#include "platform/tone_map.h"

namespace cvx::media {

// Draws the pointer into the converter's input texture, in the encoding of its image: linear
// scRGB or PQ for an HDR desktop, so the pointer keeps its colours through the tone mapper.
struct CursorOverlay {
  std::unique_ptr<platform::ICursorOverlay> port;
  platform::ImageColor color;
  bool has_image = false;
  std::uint32_t cursor_width = 0;
  std::uint32_t cursor_height = 0;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
};

// The quad of a cursor of cw x ch pixels with its top-left corner at (x, y) of a fw x fh frame,
// in clip coordinates.
platform::ClipRect cursor_clip_rect(std::int32_t x, std::int32_t y, std::uint32_t fw, std::uint32_t fh,
                                    std::uint32_t cw, std::uint32_t ch);

core::Result<CursorOverlay> create_cursor_overlay(const D3dDevice& device, platform::ITexture& target,
                                                  std::uint32_t frame_width, std::uint32_t frame_height,
                                                  const platform::ImageColor& color = {});

// Replaces the cursor image; on failure the old one stays.
core::Result<void> update_cursor_texture(CursorOverlay& overlay, const PointerShape& shape);

// Draws the cursor with its top-left corner at (x, y); nothing before the first image.
void draw_cursor(CursorOverlay& overlay, std::int32_t x, std::int32_t y);

}  // namespace cvx::media
