// The window at its display's scale: the sizes of the screens are logical pixels, multiplied by the
// window's content scale for fonts, gaps, widget looks and the window itself.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <string>

#include "fake_host.h"
#include "gui/display_scale.h"
#include "gui/draw.h"
#include "gui/font_atlas.h"
#include "gui/fonts.h"
#include "gui/ui.h"
#include "platform/environment.h"

namespace cvx::gui {
namespace {

TEST(DisplayScale, SizesAtTheUsualScales) {
  struct Case {
    float scale;
    float small, body, heading;  // font pixel sizes
    float gap;                   // a space of 10 points
    PixelSize window, minimum;
    ImVec2 frame_padding, item_spacing;
    float scrollbar;
  };
  const Case cases[] = {
      {1.f, 11, 14, 20, 10, {480, 560}, {400, 380}, {4, 3}, {8, 4}, 14},
      {1.25f, 14, 18, 25, 13, {600, 700}, {500, 475}, {5, 3}, {10, 5}, 17},
      {1.5f, 17, 21, 30, 15, {720, 840}, {600, 570}, {6, 4}, {12, 6}, 21},
      {2.f, 22, 28, 40, 20, {960, 1120}, {800, 760}, {8, 6}, {16, 8}, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(font_pixel_size(ui::kSmallSize, c.scale), c.small);
    EXPECT_EQ(font_pixel_size(ui::kBodySize, c.scale), c.body);
    EXPECT_EQ(font_pixel_size(ui::kHeadingSize, c.scale), c.heading);
    EXPECT_EQ(scaled_length(10, c.scale), c.gap);
    EXPECT_EQ(scaled_size(kWindowSize, c.scale), c.window);
    EXPECT_EQ(scaled_size(kMinimumWindowSize, c.scale), c.minimum);
    const ImGuiStyle style = scaled_style(c.scale);
    EXPECT_EQ(style.FramePadding.x, c.frame_padding.x);
    EXPECT_EQ(style.FramePadding.y, c.frame_padding.y);
    EXPECT_EQ(style.ItemSpacing.x, c.item_spacing.x);
    EXPECT_EQ(style.ItemSpacing.y, c.item_spacing.y);
    EXPECT_EQ(style.ScrollbarSize, c.scrollbar);
    // The dark visuals at every scale.
    EXPECT_LT(style.Colors[ImGuiCol_WindowBg].x, 0.2f);
  }
}

TEST(DisplayScale, WhatTheSystemReportsIsTakenWithinSaneBounds) {
  const struct {
    float reported, used;
  } cases[] = {{1.f, 1.f},
               {1.75f, 1.75f},
               {0.f, 1.f},
               {-2.f, 1.f},
               {std::numeric_limits<float>::quiet_NaN(), 1.f},
               {std::numeric_limits<float>::infinity(), 1.f},
               {0.25f, 0.5f},
               {12.f, 4.f}};
  for (const auto& c : cases) EXPECT_EQ(usable_scale(c.reported), c.used) << c.reported;
}

// The real fonts, style and screens in a headless context at each scale.
class ScaledGui {
 public:
  explicit ScaledGui(float scale) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(480 * scale, 560 * scale);
    io.DeltaTime = 1.f / 60.f;
    ImGui::GetStyle() = scaled_style(scale);
    fonts_.load(*io.Fonts, host_font_files(), scale);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ui::set_scale(scale);
    ui::set_font_table([this](float size, bool strong) { return fonts_.get(size, strong); });
  }
  ~ScaledGui() {
    ui::set_font_table(nullptr);
    ui::set_scale(1.f);
    ImGui::DestroyContext(context_);
  }

  FontAtlas& fonts() { return fonts_; }

  // The height the screen takes in the window, from the second frame on.
  float content_height(HostApp& app) {
    float height = 0;
    for (int i = 0; i < 2; ++i) {
      ImGui::NewFrame();
      draw_host_window(app);
      ImGuiWindow* window = ImGui::FindWindowByName("##host");
      if (window) height = window->ContentSize.y;
      ImGui::Render();
    }
    return height;
  }

 private:
  ImGuiContext* context_ = nullptr;
  FontAtlas fonts_;
};

float glyph_height(ImFont* font, ImWchar c) {
  const ImFontGlyph* glyph = font ? font->FindGlyphNoFallback(c) : nullptr;
  return glyph ? glyph->Y1 - glyph->Y0 : 0.f;
}

TEST(DisplayScale, TextAndSpacingGrowWithTheScale) {
  ASSERT_FALSE(host_font_files().empty()) << "no fonts for the window on this system";
  auto welcome = [] {
    test::FakeHost host;
    return host.app();
  };
  auto home = [] {
    test::FakeHost host;
    HostApp app = host.app();
    app.link = app::ServerLink{"wss://srv.example/ws", "t"};
    app.sources = {test::monitor(0, "Tela 1"), test::window(7, "Jogo")};
    return app;
  };

  float body_h = 0, heading_h = 0, welcome_height = 0, home_height = 0;
  for (const float scale : {1.f, 1.25f, 1.5f, 2.f}) {
    SCOPED_TRACE(scale);
    ScaledGui gui(scale);
    ImFont* body = gui.fonts().get(ui::kBodySize, false);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->FontSize, font_pixel_size(ui::kBodySize, scale));
    EXPECT_EQ(gui.fonts().get(ui::kHeadingSize, true)->FontSize, font_pixel_size(ui::kHeadingSize, scale));

    HostApp first = welcome(), second = home();
    const float welcome_now = gui.content_height(first);
    const float home_now = gui.content_height(second);
    const float body_now = glyph_height(body, 'H');
    const float heading_now = glyph_height(gui.fonts().get(ui::kHeadingSize, true), 'H');
    if (scale == 1.f) {
      body_h = body_now;
      heading_h = heading_now;
      welcome_height = welcome_now;
      home_height = home_now;
      ASSERT_GT(body_h, 0.f);
      ASSERT_GT(welcome_height, 0.f);
      continue;
    }
    // Whole pixels and the toolkit's own rounding of its sizes leave a little slack.
    EXPECT_NEAR(body_now / body_h, scale, 0.12f);
    EXPECT_NEAR(heading_now / heading_h, scale, 0.1f);
    EXPECT_NEAR(welcome_now / welcome_height, scale, 0.08f);
    EXPECT_NEAR(home_now / home_height, scale, 0.08f);
  }
}

TEST(DisplayScale, TheAtlasIsBuiltAgainForANewScale) {
  ImFontAtlas atlas;
  FontAtlas fonts;
  fonts.load(atlas, host_font_files(), 1.f);
  ASSERT_NE(fonts.get(ui::kBodySize, false), nullptr);
  EXPECT_EQ(fonts.get(ui::kBodySize, false)->FontSize, 14.f);
  fonts.rebuild(atlas, 2.f);
  ImFont* body = fonts.get(ui::kBodySize, false);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->FontSize, 28.f);
  EXPECT_EQ(fonts.get(ui::kSmallSize, true)->FontSize, 22.f);
  EXPECT_NE(body->FindGlyphNoFallback('A'), nullptr);
  // Wine brings no emoji font its FreeType can read; everywhere else the pictographs come along.
  if (!platform::environment_variable("CVX_UNDER_WINE")) {
    EXPECT_NE(body->FindGlyphNoFallback(0x1F534), nullptr) << "the pictographs are built again too";
  }
}

}  // namespace
}  // namespace cvx::gui
