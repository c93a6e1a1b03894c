#include "gui/ui.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <imgui_internal.h>

#include "gui/display_scale.h"

namespace cvx::gui::ui {

namespace {
std::function<ImFont*(float, bool)> g_fonts;
bool g_animating = false;
float g_scale = 1.f;

void push_font(float size, bool strong) {
  ImFont* f = font(size, strong);
  ImGui::PushFont(f ? f : ImGui::GetFont());
}
}  // namespace

void set_scale(float scale) {
  g_scale = scale;
}

float px(float points) {
  return scaled_length(points, g_scale);
}

void set_font_table(std::function<ImFont*(float, bool)> table) {
  g_fonts = std::move(table);
}

ImFont* font(float size, bool strong) {
  return g_fonts ? g_fonts(size, strong) : nullptr;
}

void label(std::string_view text, TextStyle style) {
  push_font(style.size, style.strong);
  if (style.colour) ImGui::PushStyleColor(ImGuiCol_Text, *style.colour);
  if (style.wrap) ImGui::PushTextWrapPos(0.f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (style.wrap) ImGui::PopTextWrapPos();
  if (style.colour) ImGui::PopStyleColor();
  ImGui::PopFont();
}

void grey(std::string_view text, bool wrap) {
  label(text, {kBodySize, false, &kGrey, wrap});
}
void small_grey(std::string_view text, bool wrap) {
  label(text, {kSmallSize, false, &kGrey, wrap});
}

void space(float points) {
  ImGui::Dummy(ImVec2(0.f, px(points)));
}

void spinner() {
  g_animating = true;
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
  const float radius = size / 2 - px(1.5f);
  const float start = static_cast<float>(ImGui::GetTime()) * 6.f;
  draw->PathArcTo(centre, radius, start, start + 4.4f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, px(2.f));
}

bool button(std::string_view text, ButtonStyle style) {
  const std::string s(text);  // the toolkit reads a terminated string
  push_font(style.small ? kSmallSize : style.size, style.strong);
  int colours = 0;
  if (style.fill) {
    ImVec4 hover = *style.fill, active = *style.fill;
    hover.x = std::min(1.f, hover.x * 1.1f + 0.04f);
    hover.y = std::min(1.f, hover.y * 1.1f + 0.04f);
    hover.z = std::min(1.f, hover.z * 1.1f + 0.04f);
    active.x *= 0.85f;
    active.y *= 0.85f;
    active.z *= 0.85f;
    ImGui::PushStyleColor(ImGuiCol_Button, *style.fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
    colours = 3;
  }
  if (!style.enabled) ImGui::BeginDisabled();
  bool clicked = false;
  if (style.small) {
    clicked = ImGui::SmallButton(s.c_str());
  } else {
    ImVec2 size = style.min_size;
    const ImVec2 natural = ImGui::CalcTextSize(s.c_str(), nullptr, true);
    const ImGuiStyle& st = ImGui::GetStyle();
    size.x = std::max(size.x, natural.x + st.FramePadding.x * 2);
    size.y = std::max(size.y, natural.y + st.FramePadding.y * 2);
    clicked = ImGui::Button(s.c_str(), size);
  }
  if (!style.enabled) ImGui::EndDisabled();
  if (colours) ImGui::PopStyleColor(colours);
  ImGui::PopFont();
  return clicked && style.enabled;
}

namespace {

void plain_text(std::string_view text) {
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

std::optional<std::size_t> text_combo(const char* id, float width, std::string_view closed,
                                      const std::vector<std::string>& items,
                                      std::optional<std::size_t> selected) {
  std::optional<std::size_t> chosen;
  if (width > 0) ImGui::SetNextItemWidth(px(width));
  if (ImGui::BeginCombo(id, nullptr, ImGuiComboFlags_CustomPreview)) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 start = ImGui::GetCursorPos();
      if (ImGui::Selectable("##item", selected == i)) chosen = i;
      const ImVec2 next = ImGui::GetCursorPos();
      ImGui::SetCursorPos(start);
      plain_text(items[i]);
      ImGui::SetCursorPos(next);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::BeginComboPreview()) {
    plain_text(closed);
    ImGui::EndComboPreview();
  }
  return chosen;
}

void framed(float margin, float rounding, ImU32 fill, const ImU32* stroke,
            const std::function<void(float inner_width)>& body) {
  margin = px(margin);
  rounding = px(rounding);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Its own splitter, so cards can hold framed rows.
  ImDrawListSplitter splitter;
  splitter.Split(draw, 2);
  splitter.SetCurrentChannel(draw, 1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 2 * margin);
  body(width - 2 * margin);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + margin;
  splitter.SetCurrentChannel(draw, 0);
  const ImVec2 end(start.x + width, bottom);
  draw->AddRectFilled(start, end, fill, rounding);
  if (stroke) draw->AddRect(start, end, *stroke, rounding, 0, 1.f);
  splitter.Merge(draw);
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

bool take_animating() {
  return std::exchange(g_animating, false);
}

}  // namespace cvx::gui::ui
