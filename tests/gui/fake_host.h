#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/host_app.h"

namespace cvx::gui::test {

struct FakeWindow : WindowContext {
  std::atomic<int> repaints{0};
  std::atomic<int> closes{0};
  std::vector<std::chrono::milliseconds> delays;
  void request_repaint() override { ++repaints; }
  void request_close() override { ++closes; }
  void request_repaint_after(std::chrono::milliseconds delay) override { delays.push_back(delay); }
};

inline media::CaptureSourceItem monitor(std::uint32_t index, std::string label) {
  return {media::CaptureSource{media::CaptureSource::Monitor{index}}, std::move(label)};
}
inline media::CaptureSourceItem window(std::uint64_t handle, std::string label) {
  return {media::CaptureSource{media::CaptureSource::Window{handle}}, std::move(label)};
}

// What a save holds after the site moved to `site`: the access kept for the old site (token, wake
// address, name) is gone, everything else stays.
inline app::Settings moved_to_site(app::Settings settings, std::string site) {
  settings.last_site = std::move(site);
  settings.app_token.reset();
  settings.wake_url.reset();
  settings.app_name.reset();
  return settings;
}

// A host record whose services record what they were asked.
struct FakeHost {
  std::vector<app::Settings> saves;
  std::vector<live::LiveParams> started;
  std::vector<std::string> spawned;
  std::vector<media::CaptureSourceItem> next_sources;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  core::Result<void> spawn_result;
  core::Result<std::filesystem::path> exe = std::filesystem::path("/opt/cvx/corvalumetrix");
  std::optional<core::Receiver<live::LiveCommand>> receiver;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();

  HostServices services() {
    HostServices s;
    s.save_settings = [this](const app::Settings& settings) { saves.push_back(settings); };
    s.list_capture_sources = [this] { return next_sources; };
    s.start_live = [this](live::LiveParams params, std::shared_ptr<live::SharedLiveStatus>,
                          live::RepaintCallback) {
      started.push_back(std::move(params));
      auto [sender, rx] = core::make_unbounded_channel<live::LiveCommand>();
      receiver.emplace(std::move(rx));
      return sender;
    };
    s.fetch_lives = [](std::string, std::string, std::stop_token) {
      return live::LivesResult{live::LivesResult::Unavailable{}};
    };
    s.executable_path = [this] { return exe; };
    s.start_program = [this](const std::filesystem::path& path,
                             const std::string& argument) -> core::Result<void> {
      spawned.push_back(path.string() + " " + argument);
      return spawn_result;
    };
    s.now = [this] { return now; };
    return s;
  }

  HostApp app() {
    HostApp a;
    a.services = services();
    a.window = window;
    return a;
  }
};

}  // namespace cvx::gui::test
