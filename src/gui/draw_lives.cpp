#include <string>

#include <imgui.h>

#include "gui/draw.h"
#include "gui/ellipsize.h"
#include "gui/lives_logic.h"
#include "gui/ui.h"

namespace cvx::gui {

namespace {

constexpr ImU32 rgb(int r, int g, int b) {
  return IM_COL32(r, g, b, 255);
}

// Inside a card, line offsets count from the card's inner left edge.
void draw_refresh_lives_button(HostApp& app, float right_edge) {
  const char* text = "↻";
  const ImGuiStyle& st = ImGui::GetStyle();
  ImGui::PushFont(ui::font(ui::kSmallSize, false));
  const float w = ImGui::CalcTextSize(text).x + st.FramePadding.x * 2;
  ImGui::PopFont();
  ImGui::SameLine(right_edge - w);
  if (ui::button(text, {.small = true})) spawn_lives_poll(app);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Atualizar");
}

void draw_lives_header(HostApp& app, bool on_air, float width) {
  if (on_air)
    ui::label("🔴 AO VIVO AGORA", {16.f, true, &ui::kRed});
  else
    ui::label("Lives", {ui::kBodySize, true, &ui::kGrey});
  draw_refresh_lives_button(app, width);
}

void draw_lives_searching() {
  ui::spinner();
  ImGui::SameLine();
  ui::grey("Procurando…");
}

void draw_live_row_text(const live::LiveInfo& info) {
  ImGui::BeginGroup();
  ui::label(ellipsize(info.host, 24), {17.f, true});
  ui::small_grey(audience_text(info.viewers));
  ImGui::EndGroup();
}

void draw_live_row_contents(HostApp& app, const std::string& site, const live::LiveInfo& info, float width) {
  const float top = ImGui::GetCursorPosY();
  draw_live_row_text(info);
  const float text_height = ImGui::GetItemRectSize().y;
  const float button_height = ui::px(36);
  const float button_width = ui::px(116);
  const float row_height = std::max(text_height, button_height);
  ImGui::SameLine(width - button_width);
  ImGui::SetCursorPosY(top + (row_height - button_height) / 2);
  ImGui::PushID(info.room.c_str());
  if (ui::button(
          "▶  Assistir",
          {.size = 15.f, .strong = true, .fill = &ui::kRed, .min_size = {button_width, button_height}}))
    open_watch_window(app, site, info.room, info.token);
  ImGui::PopID();
}

void draw_live_row(HostApp& app, const std::string& site, const live::LiveInfo& info) {
  ui::framed(10.f, 8.f, rgb(30, 16, 18), nullptr,
             [&](float width) { draw_live_row_contents(app, site, info, width); });
}

void draw_lives_card(HostApp& app, const std::optional<live::LivesResult>& answer, const std::string& site,
                     float width) {
  const bool on_air = lives_on_air(answer);
  draw_lives_header(app, on_air, width);
  if (!answer) {
    draw_lives_searching();
  } else if (std::holds_alternative<live::LivesResult::Unavailable>(answer->value)) {
    ui::grey("Nenhuma live no ar (o servidor está desligado).", true);
  } else if (const auto* refused = std::get_if<live::LivesResult::Refused>(&answer->value)) {
    ui::grey(refused->text, true);
  } else if (const auto* lives = std::get_if<live::LivesResult::Lives>(&answer->value)) {
    if (lives->lives.empty()) {
      ui::grey("Nenhuma live no ar agora.", true);
    } else {
      ui::space(4);
      for (const live::LiveInfo& info : lives->lives) {
        draw_live_row(app, site, info);
        ui::space(6);
      }
    }
  }
  if (app.watch_error) ui::label(*app.watch_error, {ui::kBodySize, false, &ui::kRed, true});
}

}  // namespace

void draw_lives_card_step(HostApp& app) {
  const std::string site = app.settings.last_site.value_or("");
  if (lives_poll_due(app.last_lives_poll, app.services.now())) spawn_lives_poll(app);
  if (app.window) app.window->request_repaint_after(kLivesPollPeriod);
  const std::optional<live::LivesResult> answer = app.lives->get();
  const bool on_air = lives_on_air(answer);
  const ImU32 fill = on_air ? rgb(52, 24, 26) : rgb(32, 32, 32);
  const ImU32 stroke = on_air ? rgb(237, 66, 69) : rgb(48, 48, 48);
  ui::framed(12.f, 10.f, fill, &stroke, [&](float width) { draw_lives_card(app, answer, site, width); });
}

}  // namespace cvx::gui
