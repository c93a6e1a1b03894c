#pragma once

// The window's fonts, baked into the toolkit's atlas for every size and style the screens use.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "gui/bitmap_strike.h"
#include "gui/fonts.h"

namespace cvx::gui {

class FontAtlas {
 public:
  // Reads the files (one that cannot be read is skipped), adds the fonts of every size and style
  // to the atlas at the display's scale and builds it. Fonts made of bitmap strikes (a colour emoji
  // font) are scaled here.
  void load(ImFontAtlas& atlas, const std::vector<FontFile>& files, float scale = 1.f);

  // Empties the atlas and builds it again from the files already read, at another scale.
  void rebuild(ImFontAtlas& atlas, float scale);

  // The font of that size in points and style; the body size when the screens ask for another.
  ImFont* get(float size, bool strong) const;

 private:
  struct StrikeCopy {
    int rect = 0;
    ImFont* font = nullptr;
    const StrikeGlyph* glyph = nullptr;
    float scale = 1;
  };

  void build(ImFontAtlas& atlas, float scale);
  ImFont* add(ImFontAtlas& atlas, float size, bool strong);
  void add_strike_glyphs(ImFontAtlas& atlas, ImFont* font, float size);
  void copy_strike_glyphs(ImFontAtlas& atlas);

  std::map<std::string, std::vector<char>> data_;
  std::vector<char> bold_;
  std::vector<std::string> family_;
  std::map<std::string, BitmapStrike> strikes_;
  std::vector<StrikeCopy> strike_copies_;
  std::map<std::pair<float, bool>, ImFont*> fonts_;
};

}  // namespace cvx::gui
