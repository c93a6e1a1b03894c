#pragma once

// Fonts whose glyphs are only bitmaps of fixed sizes (colour emoji fonts made of PNG strikes) cannot
// be sized by the toolkit's rasteriser: their glyphs are read at the strike's own size and scaled
// down here to each size the window draws.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/rgba_image.h"

namespace cvx::gui {

// One glyph of a strike: premultiplied BGRA as the font stores it, with its placement on the
// baseline, in the strike's pixels.
struct StrikeGlyph {
  char32_t codepoint = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // premultiplied, `width` * 4 bytes per row
  int left = 0;                    // from the pen position to the image's left edge
  int top = 0;                     // from the baseline up to the image's top edge
  float advance = 0;
};

// A font made of bitmap strikes: its largest strike and the line height it was drawn for.
struct BitmapStrike {
  float line_height = 0;  // ascender to descender, in the strike's pixels
  std::vector<StrikeGlyph> glyphs;
};

// Reads the glyphs of `codepoints` that the font has from its largest strike. Nothing when the font
// is not a bitmap-only font (it has outlines, which the toolkit sizes itself) or cannot be read.
std::optional<BitmapStrike> read_bitmap_strike(std::span<const char> font,
                                               std::span<const char32_t> codepoints);

// The code points of the list that the font maps to a glyph, in the list's order.
std::vector<char32_t> codepoints_in_font(std::span<const char> font, std::span<const char32_t> codepoints);

// Scales premultiplied BGRA down (or up) to `width` x `height` by averaging the area each target
// pixel covers, and returns straight-alpha RGBA, the layout of the toolkit's atlas.
platform::RgbaImage scale_premultiplied_bgra(const StrikeGlyph& glyph, int width, int height);

}  // namespace cvx::gui
