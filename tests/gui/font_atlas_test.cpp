// The window's fonts as the toolkit bakes them: every pictograph of the window's texts has a glyph of
// the line's size in every font, in colour where the emoji font has it.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/bitmap_strike.h"
#include "gui/font_atlas.h"
#include "gui/fonts.h"
#include "gui/ui.h"
#include "platform/environment.h"

namespace cvx::gui {
namespace {

StrikeGlyph image(int width, int height, std::vector<std::uint8_t> bgra) {
  StrikeGlyph glyph;
  glyph.width = width;
  glyph.height = height;
  glyph.bgra = std::move(bgra);
  return glyph;
}

TEST(BitmapStrike, ScalingAveragesAreasAndUndoesPremultipliedAlpha) {
  struct Case {
    const char* what;
    StrikeGlyph source;
    int width, height;
    std::vector<std::uint8_t> rgba;
  };
  // Premultiplied BGRA in, straight RGBA out.
  const std::uint8_t red[] = {0, 0, 255, 255};
  const std::uint8_t clear[] = {0, 0, 0, 0};
  auto repeat = [](std::initializer_list<const std::uint8_t*> pixels) {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t* p : pixels) out.insert(out.end(), p, p + 4);
    return out;
  };
  const Case cases[] = {
      {"an even colour stays that colour", image(2, 2, repeat({red, red, red, red})), 1, 1, {255, 0, 0, 255}},
      {"half covered: half the alpha, the colour whole",
       image(2, 1, repeat({red, clear})),
       1,
       1,
       {255, 0, 0, 128}},
      {"a premultiplied half-transparent blue", image(1, 1, {128, 0, 0, 128}), 1, 1, {0, 0, 255, 128}},
      {"three to two: the middle pixel is shared, a third black and two thirds white",
       image(3, 1, {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}),
       2,
       1,
       {0, 0, 0, 255, 170, 170, 170, 255}},
      {"nothing covered stays clear", image(2, 2, repeat({clear, clear, clear, clear})), 1, 1, {0, 0, 0, 0}},
      {"scaled up, each pixel keeps its source",
       image(2, 1, repeat({red, clear})),
       4,
       1,
       {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const platform::RgbaImage out = scale_premultiplied_bgra(c.source, c.width, c.height);
    EXPECT_EQ(out.width, c.width) << c.what;
    EXPECT_EQ(out.height, c.height) << c.what;
    EXPECT_EQ(out.pixels, c.rgba) << c.what;
  }
}

// The emoji of the window's texts (🔴 🔄 🖥 🔒 beyond the basic plane, ⏹ ⚠ ⚫ within it) and the
// window symbol 🗔, which emoji fonts leave to the symbol font.
constexpr char32_t kEmoji[] = {0x1F534, 0x1F504, 0x1F5A5, 0x1F512};
constexpr char32_t kSymbols[] = {0x1F5D4, 0x23F9, 0x26A0, 0x26AB, 0x25B6, 0x25CF, 0x21BB};

TEST(FontAtlas, TheTextsPictographsAreDrawnAtTheLinesSizeFromTheEmojiFont) {
  if (platform::environment_variable("CVX_UNDER_WINE"))
    GTEST_SKIP() << "Wine brings no Segoe UI fonts and no colour emoji font its FreeType can read";
  const std::vector<FontFile> files = host_font_files();
  ASSERT_FALSE(files.empty()) << "no fonts for the window on this system";
  ImFontAtlas atlas;
  FontAtlas fonts;
  fonts.load(atlas, files);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  ASSERT_NE(pixels, nullptr);

  for (float size : {ui::kSmallSize, ui::kBodySize, 16.f, ui::kHeadingSize})
    for (bool strong : {false, true}) {
      ImFont* font = fonts.get(size, strong);
      ASSERT_NE(font, nullptr);
      const std::string which = std::to_string(size) + (strong ? " strong" : "");
      for (char32_t c : kEmoji) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        ASSERT_NE(glyph, nullptr) << std::hex << static_cast<unsigned>(c) << " at " << which;
        EXPECT_TRUE(glyph->Visible && glyph->Colored)
            << std::hex << static_cast<unsigned>(c) << " at " << which;
        // As tall as the line, not the emoji font's own bitmap size, and on the line.
        EXPECT_GE(glyph->Y1 - glyph->Y0, size * 0.7f) << which;
        EXPECT_LE(glyph->Y1 - glyph->Y0, size * 1.2f) << which;
        EXPECT_GE(glyph->Y0, -2.f) << which;
        EXPECT_LE(glyph->Y1, font->FontSize + 3.f) << which;
        EXPECT_LE(glyph->AdvanceX, size * 1.5f) << which;
      }
      for (char32_t c : kSymbols) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        ASSERT_NE(glyph, nullptr) << std::hex << static_cast<unsigned>(c) << " at " << which;
        EXPECT_TRUE(glyph->Visible) << std::hex << static_cast<unsigned>(c) << " at " << which;
      }

      // 🔴 is red in the atlas: its middle pixel.
      const ImFontGlyph* circle = font->FindGlyphNoFallback(0x1F534);
      const int x = static_cast<int>((circle->U0 + circle->U1) / 2 * width);
      const int y = static_cast<int>((circle->V0 + circle->V1) / 2 * height);
      const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
      EXPECT_GT(p[0], 180) << which;
      EXPECT_LT(p[1], 110) << which;
      EXPECT_LT(p[2], 110) << which;
      EXPECT_GT(p[3], 200) << which;
    }
}

TEST(FontAtlas, MissingFontFilesAreSkipped) {
  ImFontAtlas atlas;
  FontAtlas fonts;
  fonts.load(atlas, {{"segoe", "/nonexistent/segoeui.ttf"}, {"emoji", "/nonexistent/seguiemj.ttf"}});
  ImFont* font = fonts.get(ui::kBodySize, false);
  ASSERT_NE(font, nullptr);
  EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr) << "the toolkit's own font stays";
  EXPECT_EQ(font->FindGlyphNoFallback(0x1F534), nullptr);
}

}  // namespace
}  // namespace cvx::gui
