#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app/app_version.h"
#include "gui/draw.h"
#include "gui/screens.h"
#include "gui/ui.h"

namespace cvx::gui {

namespace {

int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

void draw_update_screen(const app::UpdateStatus& status) {
  ui::spinner();
  ImGui::SameLine();
  if (status.state == app::UpdateState::Updating)
    ui::label(fmt::format("Atualizando para a versão {}…", status.version));
  else
    ui::label("Procurando atualização…");
}

void draw_link_entry(HostApp& app) {
  ImGui::SetNextItemWidth(ui::px(260));
  ImGui::InputTextWithHint("##link", "https://…/host#t=…", app.link_text.data(), app.link_text.capacity() + 1,
                           ImGuiInputTextFlags_CallbackResize, resize_string, &app.link_text);
  ImGui::SameLine();
  if (ui::button("Usar")) use_link_text(app);
}

void draw_link_section(HostApp& app) {
  if (ImGui::CollapsingHeader("Tenho um link")) draw_link_entry(app);
}

void draw_welcome_screen(HostApp& app) {
  ui::space(8);
  ui::label("Na primeira vez, use /live no Discord e clique em", {15.f, false, nullptr, true});
  ui::label("🖥 Pelo app", {15.f, true});
  ui::space(4);
  ui::grey("Depois disso é só abrir o app e transmitir: ele liga o servidor e avisa o canal sozinho.", true);
  if (app.link_error) {
    ui::space(8);
    ui::label(fmt::format("Link inválido: {}", *app.link_error), {ui::kBodySize, false, &ui::kRed, true});
  }
  ui::space(16);
  draw_link_section(app);
}

void draw_account_header(HostApp& app) {
  ui::grey(fmt::format("Transmitindo como {}", app.settings.app_name.value_or("você")));
  ImGui::SameLine();
  if (ui::button("Sair", {.small = true})) sign_out(app);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", "Esquece este acesso (para usar outra conta, use /live → Pelo app)");
}

void draw_home_screen(HostApp& app) {
  if (!app.link) {
    draw_account_header(app);
    ui::space(8);
  }
  if (app.settings.last_site && app.settings.app_token) {
    draw_lives_card_step(app);
    ui::space(14);
  }
  (void)draw_options(app, std::nullopt);
  ui::space(18);
  const float width = ImGui::GetContentRegionAvail().x;
  if (ui::button("▶  Transmitir", {.size = 18.f,
                                   .strong = true,
                                   .fill = &ui::kRed,
                                   .min_size = {width, ui::px(42)},
                                   .enabled = !app.sources.empty()}))
    start_transmission(app);
}

}  // namespace

void draw_main_content(HostApp& app) {
  ui::space(6);
  ui::label("Corvalumetrix", {ui::kHeadingSize, true});
  ui::space(10);
  const app::UpdateStatus update = app.update->get();
  if (update.state == app::UpdateState::MustReinstall) {
    ui::label("A atualização não terminou e o programa precisa ser reinstalado.",
              {ui::kBodySize, false, &ui::kRed, true});
    ui::space(10);
  }
  switch (choose_screen(app, update.state)) {
    case Screen::Update:
      draw_update_screen(update);
      break;
    case Screen::LivePanel:
      draw_live_panel(app);
      break;
    case Screen::Welcome:
      draw_welcome_screen(app);
      break;
    case Screen::Home:
      draw_home_screen(app);
      break;
  }
  ui::space(16);
  ui::small_grey(fmt::format("versão {}", app::APP_VERSION));
}

void draw_host_window(HostApp& app) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  constexpr ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("##host", nullptr, flags);
  draw_main_content(app);
  ImGui::End();
}

}  // namespace cvx::gui
