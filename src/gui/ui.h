#pragma once

// Small drawing helpers on top of Dear ImGui: colours, text sizes and styles, spaces, the
// spinner and framed cards.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace cvx::gui::ui {

inline const ImVec4 kRed{237 / 255.f, 66 / 255.f, 69 / 255.f, 1.f};
inline const ImVec4 kGrey{150 / 255.f, 150 / 255.f, 150 / 255.f, 1.f};
inline const ImVec4 kGreen{87 / 255.f, 242 / 255.f, 135 / 255.f, 1.f};

inline constexpr float kBodySize = 14.f;
inline constexpr float kSmallSize = 11.f;
inline constexpr float kHeadingSize = 20.f;

// Sizes given in points here and in the screens are logical pixels (as at 100 %); the window sets
// its display's scale, and `px` turns points into the pixels the toolkit lays out in.
void set_scale(float scale);
float px(float points);

// Fonts baked for every size and style the screens use, looked up by their size in points; chosen
// by the window at start-up.
void set_font_table(std::function<ImFont*(float size, bool strong)> table);
ImFont* font(float size, bool strong);

struct TextStyle {
  float size = kBodySize;
  bool strong = false;
  const ImVec4* colour = nullptr;  // the toolkit's (strong) text colour when null
  bool wrap = false;
};

void label(std::string_view text, TextStyle style = {});
void grey(std::string_view text, bool wrap = false);
void small_grey(std::string_view text, bool wrap = false);
void space(float points);
void spinner();

struct ButtonStyle {
  float size = kBodySize;
  bool strong = false;
  const ImVec4* fill = nullptr;
  ImVec2 min_size{0, 0};  // pixels
  bool small = false;
  bool enabled = true;
};
bool button(std::string_view text, ButtonStyle style = {});

// A combo box whose closed text and items come from outside (window titles, GPU names). The
// toolkit would read "##" and "###" in a widget's label as id marks (hiding the rest, or sharing
// one id between equal texts): here every text is drawn as text, and each item's id is its
// position. `width` is in points. Returns the index of the item chosen this frame.
std::optional<std::size_t> text_combo(const char* id, float width, std::string_view closed,
                                      const std::vector<std::string>& items,
                                      std::optional<std::size_t> selected);

// A frame of the full available width with a fill, an optional stroke, inner margin and rounding
// (in points); the body gets the inner width in pixels.
void framed(float margin, float rounding, ImU32 fill, const ImU32* stroke,
            const std::function<void(float inner_width)>& body);

// True once per frame when something on screen animates (a spinner), so the loop keeps drawing.
bool take_animating();

}  // namespace cvx::gui::ui
