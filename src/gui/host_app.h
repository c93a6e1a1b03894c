#pragma once

// The host window's application record and the services it calls, so that its decisions can be
// exercised without a window or a network.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/link.h"
#include "app/settings.h"
#include "app/update_status.h"
#include "core/channel.h"
#include "core/failure.h"
#include "core/thread_registry.h"
#include "live/bot_calls.h"
#include "live/live_status.h"
#include "media/capture_sources.h"
#include "media/gpu_list.h"

namespace cvx::gui {

// What the window can be asked for from any thread.
class WindowContext : public app::GuiContext {
 public:
  // Draw a new frame no later than `delay` from now.
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
};

// The last answer of the lives list, shared with the poll threads.
struct SharedLives {
  mutable std::mutex mutex;
  std::optional<live::LivesResult> answer;

  std::optional<live::LivesResult> get() const {
    std::lock_guard lock(mutex);
    return answer;
  }
};

// Everything the window asks of the rest of the program; tests replace single parts.
struct HostServices {
  std::function<void(const app::Settings&)> save_settings;
  std::function<std::vector<media::CaptureSourceItem>()> list_capture_sources;
  std::function<core::UnboundedSender<live::LiveCommand>(
      live::LiveParams, std::shared_ptr<live::SharedLiveStatus>, live::RepaintCallback)>
      start_live;
  // Ends at once (Unavailable) when `stop` is requested.
  std::function<live::LivesResult(std::string site, std::string token, std::stop_token stop)> fetch_lives;
  std::function<core::Result<std::filesystem::path>()> executable_path;
  // Starts a copy of the program with the one argument; the child is never waited for here.
  std::function<core::Result<void>(const std::filesystem::path&, const std::string&)> start_program;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Where the window's own threads (the lives list polls) run.
  core::ThreadRegistry* threads = &core::program_threads();
};
HostServices real_host_services();

struct HostApp {
  std::string link_text;
  std::vector<media::CaptureSourceItem> sources;
  std::vector<media::GpuChoice> gpus;
  std::optional<app::ServerLink> link;
  std::optional<std::string> link_error;
  app::Settings settings;
  std::optional<std::string> watch_error;
  std::optional<std::chrono::steady_clock::time_point> last_lives_poll;
  std::shared_ptr<app::SharedUpdateStatus> update = std::make_shared<app::SharedUpdateStatus>();
  std::shared_ptr<SharedLives> lives = std::make_shared<SharedLives>();
  std::size_t selected_source = 0;
  std::optional<live::LiveHandle> live;
  bool hook_allowed = false;
  bool hook_warning_open = false;

  std::shared_ptr<WindowContext> window;
  HostServices services;

  void save() const {
    if (services.save_settings) services.save_settings(settings);
  }
};

}  // namespace cvx::gui
