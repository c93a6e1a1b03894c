#pragma once

#include <optional>
#include <string>

#include "gui/host_app.h"
#include "gui/options_changes.h"

namespace cvx::gui {

// One frame of the whole window: a full-size panel with a vertical scroll area.
void draw_host_window(HostApp& app);
void draw_main_content(HostApp& app);
void draw_lives_card_step(HostApp& app);
OptionsChanges draw_options(HostApp& app, const std::optional<std::string>& sound_label);
void draw_live_panel(HostApp& app);

}  // namespace cvx::gui
