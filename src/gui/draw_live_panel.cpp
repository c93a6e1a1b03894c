#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/draw.h"
#include "gui/live_panel_logic.h"
#include "gui/options_changes.h"
#include "gui/ui.h"

namespace cvx::gui {

namespace {

using Command = live::LiveCommand;

void draw_phase_row(const live::LiveStatus& copy) {
  if (std::holds_alternative<live::LivePhase::Connecting>(copy.phase.value)) {
    ui::spinner();
    ImGui::SameLine();
    ui::label("Conectando ao servidor…");
  } else if (std::holds_alternative<live::LivePhase::Waking>(copy.phase.value)) {
    ui::spinner();
    ImGui::SameLine();
    ui::label("Ligando o servidor… leva uns 1–2 minutos.");
  } else if (std::holds_alternative<live::LivePhase::OnAir>(copy.phase.value)) {
    ui::label("● AO VIVO", {16.f, true, &ui::kRed});
    ImGui::SameLine();
    ui::grey(fmt::format("como {} · {}", copy.host_name, copy.sfu ? "pela Cloudflare" : "envio direto"));
  }
}

void draw_on_air(HostApp& app, const live::LiveStatus& copy, std::vector<Command>& commands) {
  ui::space(10);
  ui::grey("Link para assistir");
  std::string url = copy.viewer_url;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ui::px(70));
  ImGui::InputText("##viewer_url", url.data(), url.size() + 1, ImGuiInputTextFlags_ReadOnly);
  ImGui::SameLine();
  if (ui::button("Copiar")) ImGui::SetClipboardText(copy.viewer_url.c_str());
  ui::small_grey("No Discord, o ▶ Assistir do anúncio já entra direto.", true);

  if (!copy.pending.empty()) {
    ui::space(12);
    ui::label(fmt::format("Pedindo para entrar ({})", copy.pending.size()), {ui::kBodySize, true});
    for (const auto& entry : copy.pending) {
      ImGui::PushID(("p" + entry.id).c_str());
      ImGui::AlignTextToFramePadding();
      ui::label(entry.name);
      ImGui::SameLine();
      if (ui::button("Aceitar")) commands.push_back(Command{Command::Admit{entry.id}});
      ImGui::SameLine();
      if (ui::button("Recusar")) commands.push_back(Command{Command::Deny{entry.id}});
      ImGui::PopID();
    }
  }

  ui::space(12);
  ui::label(fmt::format("Assistindo ({})", copy.watchers.size()), {ui::kBodySize, true});
  if (copy.watchers.empty()) {
    ui::grey("ninguém ainda");
  } else {
    for (const auto& watcher : copy.watchers) {
      ImGui::PushID(("w" + watcher.id).c_str());
      ui::label("●", {ui::kBodySize, false, watcher_connected(copy, watcher) ? &ui::kGreen : &ui::kGrey});
      ImGui::SameLine();
      ui::label(watcher.name);
      ImGui::SameLine();
      if (ui::button("Expulsar", {.small = true})) commands.push_back(Command{Command::Kick{watcher.id}});
      ImGui::PopID();
    }
  }

  ui::space(12);
  bool locked = copy.locked;
  if (ImGui::Checkbox("🔒 Trancar a sala (ninguém novo entra)", &locked))
    commands.push_back(Command{Command::Lock{locked}});

  ui::space(10);
  if (ImGui::CollapsingHeader("Configurações", ImGuiTreeNodeFlags_DefaultOpen)) {
    const OptionsChanges changes = draw_options(app, copy.audio_label);
    for (auto& command : option_commands(app, changes)) commands.push_back(std::move(command));
  }

  ui::space(8);
  if (copy.video.width != 0) {
    ui::small_grey(statistics_line(copy.video), true);
    if (copy.video.note)
      ui::label(fmt::format("⚠ {}", *copy.video.note), {ui::kSmallSize, false, &ui::kRed, true});
  }
}

}  // namespace

void draw_live_panel(HostApp& app) {
  if (!app.live) return;
  const live::LiveStatus copy = app.live->status->snapshot();
  keep_granted_access(app, copy);
  std::vector<Command> commands;

  draw_phase_row(copy);
  const bool on_air = std::holds_alternative<live::LivePhase::OnAir>(copy.phase.value);
  if (on_air) draw_on_air(app, copy, commands);

  if (const auto* ended = std::get_if<live::LivePhase::Ended>(&copy.phase.value)) {
    ui::label(fmt::format("⚫ {}", ended->text), {15.f, false, nullptr, true});
    if (ended->text.find("/live") == std::string::npos) {
      ui::space(6);
      ui::grey("Para outra live, use /live no Discord de novo.", true);
    }
    ui::space(10);
    if (ui::button("Voltar")) leave_ended_live(app);
    return;
  }

  ui::space(14);
  const float width = ImGui::GetContentRegionAvail().x;
  const bool end = ui::button("⏹  Encerrar live", {.size = 16.f, .min_size = {width, ui::px(36)}});
  if (end) commands.push_back(Command{Command::End{}});
  if (!copy.events.empty()) {
    ui::space(8);
    if (ImGui::CollapsingHeader("Detalhes"))
      for (const std::string& line : newest_events(copy.events)) ui::small_grey(line, true);
  }
  send_frame_commands(app, std::move(commands));
}

}  // namespace cvx::gui
