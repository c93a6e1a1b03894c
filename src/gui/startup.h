#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/host_app.h"

namespace cvx::gui {

// Game injection is offered on Windows 10 builds, or when CORVALUMETRIX_HOOK exists.
bool game_hook_allowed(std::uint32_t build, bool hook_variable_present);

// "http://host" or "https://host" for a ws/wss signaling address; nothing otherwise.
std::optional<std::string> site_of(std::string_view ws_url);

// Stores the site of a start-up link as `last_site`. A different site drops the access the
// previous one granted, so a foreign link never receives its token. True when a save is due.
bool remember_site(app::Settings& settings, const std::string& site);

// What start-up takes from the system, in the order it is consulted.
struct StartupSystem {
  std::function<app::Settings()> load_settings;
  std::function<std::vector<media::GpuChoice>()> list_gpu_choices;
  std::function<void()> delete_old_exe;  // starts the clean-up of a previous update
  std::function<std::vector<media::CaptureSourceItem>()> list_capture_sources;
  // Starts the update thread for the site.
  std::function<void(std::string site, std::shared_ptr<app::SharedUpdateStatus>)> start_update;
  std::function<std::uint32_t()> read_build_number;
  std::function<bool()> hook_variable_present;
};
StartupSystem real_startup_system(std::shared_ptr<WindowContext> window);

// Builds the record from the argument (fonts and visuals are the window's business).
HostApp new_host_app(std::optional<std::string> argument, const StartupSystem& system, HostServices services,
                     std::shared_ptr<WindowContext> window);

}  // namespace cvx::gui
