#include "gui/font_atlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <misc/freetype/imgui_freetype.h>

#include "gui/display_scale.h"
#include "gui/ui.h"
#include "platform/files.h"

namespace cvx::gui {

namespace {

// Latin-1, general punctuation, arrows, technical, geometric shapes, miscellaneous symbols and
// dingbats, and the pictographs of the window's own texts beyond the basic plane (🔄 🔒 🔴 🖥 🗔).
// Each font size holds every glyph of these, so the list stays short.
const ImWchar kGlyphRanges[] = {0x0020,  0x00FF,  0x2000,  0x206F,  0x2190,  0x21FF,  0x2300,
                                0x23FF,  0x25A0,  0x25FF,  0x2600,  0x26FF,  0x2700,  0x27BF,
                                0x27F0,  0x27FF,  0x1F504, 0x1F504, 0x1F512, 0x1F512, 0x1F534,
                                0x1F534, 0x1F5A5, 0x1F5A5, 0x1F5D4, 0x1F5D4, 0};

// The toolkit's own font has Latin-1.
constexpr char32_t kDefaultFontLast = 0x00FF;

std::vector<char32_t> range_codepoints() {
  std::vector<char32_t> all;
  for (const ImWchar* r = kGlyphRanges; r[0] != 0; r += 2)
    for (char32_t c = r[0]; c <= r[1]; ++c) all.push_back(c);
  return all;
}

std::vector<char> read_font(const std::filesystem::path& path) {
  auto content = platform::read_file_if_exists(path);
  if (!content || !*content) return {};
  return std::vector<char>((*content)->begin(), (*content)->end());
}

}  // namespace

void FontAtlas::load(ImFontAtlas& atlas, const std::vector<FontFile>& files, float scale) {
  std::vector<std::string> loaded;
  for (const FontFile& file : files) {
    std::vector<char> bytes = read_font(file.path);
    if (bytes.empty()) continue;
    if (file.name == "segoe-bold") {
      bold_ = std::move(bytes);
    } else {
      data_[file.name] = std::move(bytes);
      loaded.push_back(file.name);
    }
  }
  family_ = proportional_family(loaded);

  // A bitmap-only font draws the characters that no font before it in the family has.
  std::set<char32_t> covered;
  const std::vector<char32_t> all = range_codepoints();
  for (const std::string& name : family_) {
    if (name == "default") {
      for (char32_t c = 0x20; c <= kDefaultFontLast; ++c) covered.insert(c);
      continue;
    }
    std::vector<char32_t> wanted;
    std::copy_if(all.begin(), all.end(), std::back_inserter(wanted),
                 [&](char32_t c) { return !covered.contains(c); });
    if (auto strike = read_bitmap_strike(data_[name], wanted)) {
      for (const StrikeGlyph& glyph : strike->glyphs) covered.insert(glyph.codepoint);
      strikes_[name] = std::move(*strike);
    } else {
      for (char32_t c : codepoints_in_font(data_[name], wanted)) covered.insert(c);
    }
  }

  build(atlas, scale);
}

void FontAtlas::rebuild(ImFontAtlas& atlas, float scale) {
  atlas.Clear();
  build(atlas, scale);
}

void FontAtlas::build(ImFontAtlas& atlas, float scale) {
  fonts_.clear();
  strike_copies_.clear();
  constexpr float sizes[] = {ui::kSmallSize, ui::kBodySize, 15.f, 16.f, 17.f, 18.f, ui::kHeadingSize};
  for (float size : sizes)
    for (bool strong : {false, true})
      fonts_[{size, strong}] = add(atlas, font_pixel_size(size, scale), strong);
  atlas.Build();
  copy_strike_glyphs(atlas);
}

ImFont* FontAtlas::get(float size, bool strong) const {
  auto it = fonts_.find({size, strong});
  if (it == fonts_.end()) it = fonts_.find({ui::kBodySize, strong});
  return it == fonts_.end() ? nullptr : it->second;
}

ImFont* FontAtlas::add(ImFontAtlas& atlas, float size, bool strong) {
  ImFont* font = nullptr;
  for (const std::string& name : family_) {
    if (strikes_.contains(name)) continue;
    ImFontConfig config;
    config.MergeMode = font != nullptr;
    config.SizePixels = size;
    config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;  // colour glyphs keep their colours
    ImFont* added = nullptr;
    if (name == "default") {
      added = atlas.AddFontDefault(&config);
    } else {
      std::vector<char>& bytes = name == "segoe" && strong && !bold_.empty() ? bold_ : data_[name];
      config.FontDataOwnedByAtlas = false;
      added = atlas.AddFontFromMemoryTTF(bytes.data(), static_cast<int>(bytes.size()), size, &config,
                                         kGlyphRanges);
    }
    if (!font) font = added;
  }
  if (font) add_strike_glyphs(atlas, font, size);
  return font;
}

// Room in the atlas for each strike glyph at this size; filled once the atlas is built.
void FontAtlas::add_strike_glyphs(ImFontAtlas& atlas, ImFont* font, float size) {
  for (const auto& [name, strike] : strikes_) {
    const float scale = size / strike.line_height;
    for (const StrikeGlyph& glyph : strike.glyphs) {
      const int width = std::max(1, static_cast<int>(std::lround(glyph.width * scale)));
      const int height = std::max(1, static_cast<int>(std::lround(glyph.height * scale)));
      const int rect = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(glyph.codepoint), width,
                                                    height, std::round(glyph.advance * scale),
                                                    ImVec2(std::round(glyph.left * scale), 0));
      strike_copies_.push_back({rect, font, &glyph, scale});
    }
  }
}

void FontAtlas::copy_strike_glyphs(ImFontAtlas& atlas) {
  if (strike_copies_.empty()) return;
  unsigned char* pixels = nullptr;
  int atlas_width = 0, atlas_height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
  if (!pixels) return;
  for (const StrikeCopy& copy : strike_copies_) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(copy.rect);
    if (!rect->IsPacked()) continue;
    const platform::RgbaImage image = scale_premultiplied_bgra(*copy.glyph, rect->Width, rect->Height);
    for (int y = 0; y < image.height; ++y)
      std::memcpy(pixels + (static_cast<std::size_t>(rect->Y + y) * atlas_width + rect->X) * 4,
                  image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4,
                  static_cast<std::size_t>(image.width) * 4);
    // On the baseline of the font it joins, in its own colours.
    auto* glyph =
        const_cast<ImFontGlyph*>(copy.font->FindGlyphNoFallback(static_cast<ImWchar>(copy.glyph->codepoint)));
    if (!glyph) continue;
    glyph->Colored = 1;
    glyph->Y0 = std::round(copy.font->Ascent - copy.glyph->top * copy.scale);
    glyph->Y1 = glyph->Y0 + static_cast<float>(image.height);
  }
}

}  // namespace cvx::gui
