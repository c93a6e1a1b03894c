/*
 * Reads bitmap fonts through FreeType and turns their glyphs into images. open_face creates a
 * library and a face over the caller's font bytes with the Unicode charmap selected;
 * codepoints_in_font only checks which codepoints have a glyph, while read_bitmap_strike loads
 * each requested glyph from the font's largest fixed size and converts it to premultiplied BGRA
 * with copy_glyph. scale_premultiplied_bgra then box-filters one glyph to any size, producing
 * straight-alpha RGBA.
 */
#include "gui/bitmap_strike.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace cvx::gui {

namespace {

struct LibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<FT_LibraryRec_, LibraryDone>;
using Face = std::unique_ptr<FT_FaceRec_, FaceDone>;

// face is declared after library so it is destroyed first, before the library it belongs to.
// FreeType reads the font bytes in place, so font must outlive the OpenFace.
struct OpenFace {
  Library library;
  Face face;
};

std::optional<OpenFace> open_face(std::span<const char> font) {
  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library) != 0) return std::nullopt;
  // Holding the library before the face exists means every early return below still releases it.
  OpenFace open{Library(raw_library), nullptr};
  FT_Face raw_face = nullptr;
  if (FT_New_Memory_Face(raw_library, reinterpret_cast<const FT_Byte*>(font.data()),
                         static_cast<FT_Long>(font.size()), 0, &raw_face) != 0)
    return std::nullopt;
  open.face.reset(raw_face);
  if (FT_Select_Charmap(raw_face, FT_ENCODING_UNICODE) != 0) return std::nullopt;
  return open;
}

// The glyph in the slot as premultiplied BGRA, whatever the strike's pixel format.
std::optional<StrikeGlyph> copy_glyph(FT_GlyphSlot slot, char32_t codepoint) {
  const FT_Bitmap& bitmap = slot->bitmap;
  StrikeGlyph glyph;
  glyph.codepoint = codepoint;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.height = static_cast<int>(bitmap.rows);
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  // advance.x is 26.6 fixed point: 640 means 10 pixels.
  glyph.advance = static_cast<float>(slot->advance.x) / 64.f;
  glyph.bgra.resize(static_cast<std::size_t>(glyph.width) * glyph.height * 4);
  for (int y = 0; y < glyph.height; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (int x = 0; x < glyph.width; ++x) {
      std::uint8_t* out = &glyph.bgra[(static_cast<std::size_t>(y) * glyph.width + x) * 4];
      switch (bitmap.pixel_mode) {
        case FT_PIXEL_MODE_BGRA:
          // FreeType's BGRA bitmaps are already premultiplied, so pixels are copied unchanged.
          std::copy_n(row + x * 4, 4, out);
          break;
        case FT_PIXEL_MODE_GRAY:
          std::fill_n(out, 4, row[x]);  // white, premultiplied by its coverage
          break;
        case FT_PIXEL_MODE_MONO:
          // One bit per pixel, most significant first: x = 10 tests bit 0x20 of byte 1, and a set
          // bit gives opaque white.
          std::fill_n(out, 4, (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
          break;
        default:
          // Any other pixel mode drops the whole glyph.
          return std::nullopt;
      }
    }
  }
  return glyph;
}

}  // namespace

std::vector<char32_t> codepoints_in_font(std::span<const char> font, std::span<const char32_t> codepoints) {
  std::vector<char32_t> found;
  auto open = open_face(font);
  if (!open) return found;
  for (char32_t c : codepoints)
    if (FT_Get_Char_Index(open->face.get(), c) != 0) found.push_back(c);
  return found;
}

std::optional<BitmapStrike> read_bitmap_strike(std::span<const char> font,
                                               std::span<const char32_t> codepoints) {
  auto open = open_face(font);
  if (!open) return std::nullopt;
  FT_Face face = open->face.get();
  // Only fonts without outlines and with at least one fixed size are accepted; the strike with the
  // largest y_ppem is chosen.
  if (FT_IS_SCALABLE(face) || face->num_fixed_sizes <= 0) return std::nullopt;
  int largest = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i)
    if (face->available_sizes[i].y_ppem > face->available_sizes[largest].y_ppem) largest = i;
  if (FT_Select_Size(face, largest) != 0) return std::nullopt;
  BitmapStrike strike;
  const FT_Size_Metrics& metrics = face->size->metrics;
  // ascender and descender are 26.6 values with descender negative: 3840 and -1024 give (3840 +
  // 1024) / 64 = 76 pixels. When that is not positive, the strike's nominal height is used.
  strike.line_height = static_cast<float>(metrics.ascender - metrics.descender) / 64.f;
  if (strike.line_height <= 0) strike.line_height = static_cast<float>(face->available_sizes[largest].height);
  for (char32_t c : codepoints) {
    const FT_UInt index = FT_Get_Char_Index(face, c);
    // Codepoints without a glyph, glyphs that fail to load or are not bitmaps, unsupported pixel
    // modes and empty bitmaps are skipped, so glyphs may hold fewer entries than codepoints.
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) continue;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP) continue;
    if (auto glyph = copy_glyph(face->glyph, c); glyph && glyph->width > 0 && glyph->height > 0)
      strike.glyphs.push_back(std::move(*glyph));
  }
  return strike;
}

platform::RgbaImage scale_premultiplied_bgra(const StrikeGlyph& glyph, int width, int height) {
  platform::RgbaImage out{width, height,
                          std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
  // An empty glyph leaves the output all zeros, fully transparent.
  if (glyph.width <= 0 || glyph.height <= 0 || width <= 0 || height <= 0) return out;
  // Each output pixel averages the source rectangle it covers, weighting partly covered pixels by
  // the covered fraction: scaling 3 pixels to 2 gives sx = 1.5, so output x 0 takes source 0 whole
  // and half of source 1.
  const double sx = static_cast<double>(glyph.width) / width;
  const double sy = static_cast<double>(glyph.height) / height;
  for (int oy = 0; oy < height; ++oy) {
    const double y0 = oy * sy, y1 = (oy + 1) * sy;
    for (int ox = 0; ox < width; ++ox) {
      const double x0 = ox * sx, x1 = (ox + 1) * sx;
      double sum[4] = {0, 0, 0, 0};
      // The min against the glyph size keeps rounding in y1 and x1 from reading past the last row
      // or column.
      for (int y = static_cast<int>(y0); y < std::min<double>(std::ceil(y1), glyph.height); ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(x0); x < std::min<double>(std::ceil(x1), glyph.width); ++x) {
          const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
          const std::uint8_t* p = &glyph.bgra[(static_cast<std::size_t>(y) * glyph.width + x) * 4];
          for (int k = 0; k < 4; ++k) sum[k] += w * p[k];
        }
      }
      const double area = sx * sy;
      const double alpha = sum[3] / area;
      std::uint8_t* o = &out.pixels[(static_cast<std::size_t>(oy) * width + ox) * 4];
      o[3] = static_cast<std::uint8_t>(std::lround(alpha));
      // A fully transparent pixel keeps colour 0. Otherwise source channels B, G, R go to o[2],
      // o[1], o[0], giving RGBA, and dividing the average by alpha / 255 undoes the
      // premultiplication: an averaged 64 with alpha 192 becomes 85.
      if (o[3] == 0) continue;
      // Straight alpha: each colour divided by the pixel's coverage.
      for (int k = 0; k < 3; ++k)
        o[2 - k] =
            static_cast<std::uint8_t>(std::clamp<long>(std::lround(sum[k] / area * 255.0 / alpha), 0, 255));
    }
  }
  return out;
}

}  // namespace cvx::gui
