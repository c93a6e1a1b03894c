#include "gui/options_changes.h"

#include <algorithm>
#include <optional>

#include "gui/screens.h"

namespace cvx::gui {

OptionsEntry options_entry(const HostApp& app) {
  return {app.selected_source, app.settings};
}

OptionsChanges finish_options(HostApp& app, const OptionsEntry& entry) {
  if (app.selected_source != entry.selected_source) {
    if (app.selected_source < app.sources.size())
      app.settings.source = app.sources[app.selected_source].label;
    else
      app.settings.source.reset();
  }
  const app::Settings& before = entry.settings;
  const app::Settings& now = app.settings;
  OptionsChanges changes;
  changes.video_changed = app.selected_source != entry.selected_source || now.fps != before.fps ||
                          now.max_height != before.max_height || now.gpu != before.gpu ||
                          now.game_hook != before.game_hook;
  changes.sfu_changed = now.sfu != before.sfu;
  changes.audio_changed = now.audio != before.audio;
  changes.auto_admit_changed = now.auto_admit != before.auto_admit;
  if (changes.any()) app.save();
  return changes;
}

void refresh_sources(HostApp& app) {
  std::optional<media::CaptureSource> remembered;
  if (app.selected_source < app.sources.size()) remembered = app.sources[app.selected_source].source;
  app.sources = app.services.list_capture_sources();
  app.selected_source = 0;
  if (!remembered) return;
  auto it = std::ranges::find_if(app.sources,
                                 [&](const media::CaptureSourceItem& s) { return s.source == *remembered; });
  if (it != app.sources.end()) app.selected_source = static_cast<std::size_t>(it - app.sources.begin());
}

void toggle_game_hook(HostApp& app, bool on) {
  if (!on) {
    app.settings.game_hook = false;
  } else if (app.settings.game_hook_accepted) {
    app.settings.game_hook = true;
  } else {
    app.settings.game_hook = false;
    app.hook_warning_open = true;
  }
}

void accept_game_hook(HostApp& app) {
  app.settings.game_hook = true;
  app.settings.game_hook_accepted = true;
  app.save();
  app.hook_warning_open = false;
}

std::vector<live::LiveCommand> option_commands(const HostApp& app, const OptionsChanges& changes) {
  using Command = live::LiveCommand;
  std::vector<Command> commands;
  if (changes.video_changed && app.selected_source < app.sources.size()) {
    commands.push_back(Command{Command::SetVideo{chosen_video(app)}});
  }
  if (changes.sfu_changed) commands.push_back(Command{Command::SetSfu{app.settings.sfu}});
  if (changes.audio_changed) commands.push_back(Command{Command::SetAudio{app.settings.audio}});
  if (changes.auto_admit_changed) commands.push_back(Command{Command::SetAutoAdmit{app.settings.auto_admit}});
  return commands;
}

}  // namespace cvx::gui
