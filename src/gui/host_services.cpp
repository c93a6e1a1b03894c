#include <chrono>
#include <utility>

#include "gui/host_app.h"
#include "live/live_thread.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace cvx::gui {

HostServices real_host_services() {
  HostServices services;
  services.save_settings = [](const app::Settings& settings) { app::save_settings(settings); };
  services.list_capture_sources = [] { return media::list_capture_sources(); };
  services.start_live = [](live::LiveParams params, std::shared_ptr<live::SharedLiveStatus> status,
                           live::RepaintCallback repaint) {
    // Local demos and tests keep ICE on 127.0.0.1, where the stand-in's pages look for it.
    live::LiveTuning tuning;
    tuning.rtc.loopback_only = platform::environment_variable("CORVALUMETRIX_ICE_LOOPBACK").has_value();
    return live::start_live(std::move(params), std::move(status), std::move(repaint), std::move(tuning));
  };
  services.fetch_lives = [](std::string site, std::string token, std::stop_token stop) {
    return live::fetch_lives(site, token, live::kLivesTimeout, std::move(stop));
  };
  services.executable_path = [] { return platform::executable_path(); };
  services.start_program = [](const std::filesystem::path& exe, const std::string& argument) {
    return platform::start_detached_child(exe, {argument});
  };
  services.now = [] { return std::chrono::steady_clock::now(); };
  return services;
}

}  // namespace cvx::gui
