#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/draw.h"
#include "gui/ellipsize.h"
#include "gui/options_changes.h"
#include "gui/ui.h"

namespace cvx::gui {

namespace {

void row_label(const char* text) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  ui::label(text);
  ImGui::TableSetColumnIndex(1);
}

void draw_source_row(HostApp& app) {
  const bool valid = app.selected_source < app.sources.size();
  const std::string closed =
      valid ? ellipsize(app.sources[app.selected_source].label, 34) : std::string("nada encontrado");
  std::vector<std::string> items;
  items.reserve(app.sources.size());
  for (const auto& source : app.sources) items.push_back(ellipsize(source.label, 60));
  if (auto chosen = ui::text_combo("##source", 250.f, closed, items, app.selected_source))
    app.selected_source = *chosen;
  ImGui::SameLine();
  if (ui::button("🔄")) refresh_sources(app);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Atualizar a lista de janelas");
}

void draw_quality_row(HostApp& app) {
  const std::string closed =
      app.settings.max_height == 0 ? std::string("Original") : fmt::format("{}p", app.settings.max_height);
  ImGui::SetNextItemWidth(std::min(ImGui::CalcItemWidth(), ui::px(120)));
  if (ImGui::BeginCombo("##height", closed.c_str())) {
    constexpr std::pair<const char*, std::uint32_t> items[] = {
        {"Original", 0}, {"1440p", 1440}, {"1080p", 1080}, {"720p", 720}};
    for (const auto& [text, value] : items)
      if (ImGui::Selectable(text, app.settings.max_height == value)) app.settings.max_height = value;
    ImGui::EndCombo();
  }
  for (std::uint32_t fps : {30u, 60u}) {
    ImGui::SameLine();
    const std::string text = fmt::format("{} fps", fps);
    if (ImGui::Selectable(text.c_str(), app.settings.fps == fps, 0, ImGui::CalcTextSize(text.c_str())))
      app.settings.fps = fps;
  }
}

void draw_send_row(HostApp& app) {
  ImGui::BeginGroup();
  if (ImGui::RadioButton("Pela Cloudflare (envio único)", app.settings.sfu)) app.settings.sfu = true;
  if (ImGui::RadioButton("Direto (uma cópia por viewer)", !app.settings.sfu)) app.settings.sfu = false;
  ImGui::EndGroup();
}

void draw_sound_row(HostApp& app, const std::optional<std::string>& sound_label) {
  ImGui::BeginGroup();
  ImGui::Checkbox("Mandar o som", &app.settings.audio);
  ui::small_grey(sound_label ? *sound_label
                             : std::string("tela inteira: som do PC sem o Discord · janela: só o som dela"),
                 true);
  ImGui::EndGroup();
}

void draw_advanced(HostApp& app) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::kGrey);
  const bool open = ImGui::CollapsingHeader("Opções avançadas###advanced");
  ImGui::PopStyleColor();
  if (!open) return;
  ImGui::AlignTextToFramePadding();
  ui::label("Placa de vídeo");
  ImGui::SameLine();
  std::string closed = "Automático";
  auto item_text = [](const media::GpuChoice& g) {
    return g.integrated ? fmt::format("{} (integrada)", g.name) : g.name;
  };
  // Item 0 is "automatic"; GPU i is item i + 1.
  std::vector<std::string> items{"Automático (a do monitor)"};
  std::optional<std::size_t> selected;
  if (!app.settings.gpu) selected = 0;
  for (std::size_t i = 0; i < app.gpus.size(); ++i) {
    items.push_back(item_text(app.gpus[i]));
    if (app.settings.gpu == app.gpus[i].name) {
      closed = ellipsize(items.back(), 34);
      selected = i + 1;
    }
  }
  if (auto chosen = ui::text_combo("##gpu", 250.f, closed, items, selected)) {
    if (*chosen == 0)
      app.settings.gpu.reset();
    else
      app.settings.gpu = app.gpus[*chosen - 1].name;
  }
  ui::small_grey("captura e codifica o vídeo nesta placa · a integrada alivia a placa de vídeo do jogo",
                 true);
  if (app.hook_allowed) {
    ui::space(8);
    bool on = app.settings.game_hook;
    if (ImGui::Checkbox("Captura por injeção no jogo (sem a borda amarela)", &on)) toggle_game_hook(app, on);
    if (app.settings.game_hook)
      ui::label("⚠ pode dar ban em jogo com anti-cheat · por sua conta e risco",
                {ui::kSmallSize, false, &ui::kRed, true});
    else
      ui::small_grey("como o Discord no Windows 10: entra no jogo para capturar", true);
  }
}

void draw_hook_warning(HostApp& app) {
  constexpr const char* kId = "##hook_warning";
  if (!ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
  ImGui::SetNextWindowSizeConstraints(ImVec2(ui::px(400) + 2 * ImGui::GetStyle().WindowPadding.x, 0.f),
                                      ImVec2(FLT_MAX, FLT_MAX));
  if (!ImGui::BeginPopupModal(kId, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ui::px(400));
  ui::label("⚠ Captura por injeção no jogo", {17.f, true, &ui::kRed});
  ui::space(6);
  ui::label(
      "O app coloca dentro do jogo o mesmo módulo de captura do OBS (a \"Captura de jogo\"), como o Discord "
      "faz no Windows 10. Assim a borda amarela não aparece.");
  ui::space(6);
  ui::label("Riscos", {ui::kBodySize, true});
  ui::label(
      "• Jogo com anti-cheat (CS2, Valorant, Fortnite, EasyAntiCheat, BattlEye…) pode entender como trapaça "
      "e "
      "banir a sua conta. O módulo do OBS é assinado e costuma ser aceito, mas não há garantia.");
  ui::label("• O jogo pode travar ou fechar se não se der bem com o módulo.");
  ui::label("• Se a injeção falhar, a live segue pela captura normal (com a borda).");
  ui::space(6);
  ui::label(
      "Use só se você está no Windows 10 e precisa sumir com a borda, de preferência em jogo sem anti-cheat. "
      "Por sua conta e risco.",
      {ui::kBodySize, true});
  ImGui::PopTextWrapPos();
  ui::space(10);
  bool close = false;
  if (ui::button("Entendi o risco, ligar", {.strong = true, .fill = &ui::kRed})) {
    accept_game_hook(app);
    close = true;
  }
  ImGui::SameLine();
  if (ui::button("Cancelar")) {
    app.hook_warning_open = false;
    close = true;
  }
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

OptionsChanges draw_options(HostApp& app, const std::optional<std::string>& sound_label) {
  const OptionsEntry entry = options_entry(app);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ui::px(6), ui::px(5)));
  if (ImGui::BeginTable("setup", 2, ImGuiTableFlags_SizingFixedFit)) {
    row_label("O que transmitir");
    draw_source_row(app);
    row_label("Qualidade");
    draw_quality_row(app);
    row_label("Envio");
    draw_send_row(app);
    row_label("Som");
    draw_sound_row(app, sound_label);
    row_label("Pedidos");
    ImGui::Checkbox("Aceitar automaticamente", &app.settings.auto_admit);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (app.gpus.size() > 1 || app.hook_allowed) {
    ui::space(8);
    draw_advanced(app);
  }
  if (app.hook_warning_open) draw_hook_warning(app);
  return finish_options(app, entry);
}

}  // namespace cvx::gui
