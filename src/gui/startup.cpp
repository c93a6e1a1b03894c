#include "gui/startup.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/update.h"
#include "core/thread_registry.h"
#include "platform/build_number.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace cvx::gui {

bool game_hook_allowed(std::uint32_t build, bool hook_variable_present) {
  if (static_cast<std::uint32_t>(build - 10240u) < 11760u) return true;
  return hook_variable_present;
}

std::optional<std::string> site_of(std::string_view ws_url) {
  const std::size_t sep = ws_url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = ws_url.substr(0, sep);
  std::string_view rest = ws_url.substr(sep + 3);
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty()) return std::nullopt;
  if (scheme == "ws") return fmt::format("http://{}", host);
  if (scheme == "wss") return fmt::format("https://{}", host);
  return std::nullopt;
}

bool remember_site(app::Settings& settings, const std::string& site) {
  if (settings.last_site == site) return false;
  settings.app_token.reset();
  settings.wake_url.reset();
  settings.app_name.reset();
  settings.last_site = site;
  return true;
}

HostApp new_host_app(std::optional<std::string> argument, const StartupSystem& system, HostServices services,
                     std::shared_ptr<WindowContext> window) {
  HostApp app;
  app.services = std::move(services);
  app.window = std::move(window);
  if (argument) {
    auto link = app::resolve_server_link(*argument);
    if (link)
      app.link = std::move(*link);
    else
      app.link_error = link.error().message;
  }
  app.settings = system.load_settings();
  app.gpus = system.list_gpu_choices();
  if (app.settings.gpu &&
      std::ranges::none_of(app.gpus, [&](const media::GpuChoice& g) { return g.name == *app.settings.gpu; }))
    app.settings.gpu.reset();
  if (app.link) {
    if (auto site = site_of(app.link->ws_url); site && remember_site(app.settings, *site)) app.save();
  }
  if (system.delete_old_exe) system.delete_old_exe();
  app.sources = system.list_capture_sources();
  app.update->value = {app::UpdateState::Done, 0};
  if (app.settings.last_site) {
    {
      std::lock_guard lock(app.update->mutex);
      app.update->value.state = app::UpdateState::Checking;
    }
    if (system.start_update) system.start_update(*app.settings.last_site, app.update);
  }
  app.selected_source = 0;
  if (app.settings.source) {
    auto it = std::ranges::find_if(
        app.sources, [&](const media::CaptureSourceItem& s) { return s.label == *app.settings.source; });
    if (it != app.sources.end()) app.selected_source = static_cast<std::size_t>(it - app.sources.begin());
  }
  app.lives = std::make_shared<SharedLives>();
  app.hook_allowed = game_hook_allowed(system.read_build_number(), system.hook_variable_present());
  return app;
}

StartupSystem real_startup_system(std::shared_ptr<WindowContext> window) {
  StartupSystem system;
  system.load_settings = [] { return app::load_settings(); };
  system.list_gpu_choices = [] { return media::list_gpu_choices(); };
  system.delete_old_exe = [] {
    auto exe = platform::executable_path();
    if (!exe) return;
    auto leftovers = app::update_leftovers(*exe);
    if (leftovers.empty()) return;
    // A thread that cannot start leaves the files for the next start.
    (void)core::program_threads().start("leftovers",
                                        [leftovers = std::move(leftovers)](std::stop_token stop) {
                                          const app::DeleteSteps steps = app::real_delete_steps(stop);
                                          for (const auto& path : leftovers)
                                            app::delete_old_exe(path, steps, stop);
                                        });
  };
  system.list_capture_sources = [] { return media::list_capture_sources(); };
  system.start_update = [window](std::string site, std::shared_ptr<app::SharedUpdateStatus> status) {
    auto started = core::program_threads().start(
        "update", [site = std::move(site), status, window](std::stop_token stop) {
          app::UpdateSystem system = app::platform_update_system();
          system.stop = std::move(stop);
          app::run_update_thread(site, status, window, std::move(system));
        });
    if (!started) app::set_update_status(*status, *window, app::UpdateState::Done, 0);
  };
  system.read_build_number = [] { return platform::read_windows_build_number(); };
  system.hook_variable_present = [] {
    return platform::environment_variable("CORVALUMETRIX_HOOK").has_value();
  };
  return system;
}

}  // namespace cvx::gui
