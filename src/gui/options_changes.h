#pragma once

#include <cstddef>

#include "gui/host_app.h"

namespace cvx::gui {

struct OptionsChanges {
  bool video_changed = false;
  bool sfu_changed = false;
  bool audio_changed = false;
  bool auto_admit_changed = false;

  bool any() const { return video_changed || sfu_changed || audio_changed || auto_admit_changed; }
  bool operator==(const OptionsChanges&) const = default;
};

// What the options panel copies on entry, to tell afterwards what the host changed.
struct OptionsEntry {
  std::size_t selected_source = 0;
  app::Settings settings;
};
OptionsEntry options_entry(const HostApp& app);

// Rewrites `source` after a new selection, reports the changed groups and saves once when any.
OptionsChanges finish_options(HostApp& app, const OptionsEntry& entry);

// "🔄": lists the sources again and keeps the same monitor or window selected when it is still there.
void refresh_sources(HostApp& app);

// Toggling the injection checkbox: on needs the warning accepted once.
void toggle_game_hook(HostApp& app, bool on);
// "Entendi o risco, ligar".
void accept_game_hook(HostApp& app);

// The commands the live panel sends for the groups the host changed, in a fixed order.
std::vector<live::LiveCommand> option_commands(const HostApp& app, const OptionsChanges& changes);

}  // namespace cvx::gui
