#include "app/watch_window.h"

#include <utility>

#include "app/window_icon.h"
#include "platform/paths.h"

namespace cvx::app {

void handle_watch_ipc(std::string_view message, const WatchEventSender& send) {
  if (message == "fullscreen:on")
    send(WatchEvent{WatchEvent::Fullscreen{true}});
  else if (message == "fullscreen:off")
    send(WatchEvent{WatchEvent::Fullscreen{false}});
}

void forward_page_title(std::string_view title, const WatchEventSender& send) {
  send(WatchEvent{WatchEvent::Title{std::string(title)}});
}

void handle_watch_event(const WatchEvent& event, platform::WatchViewControl& control) {
  if (const auto* fullscreen = std::get_if<WatchEvent::Fullscreen>(&event.value)) {
    control.set_fullscreen(fullscreen->on);
  } else if (const auto* title = std::get_if<WatchEvent::Title>(&event.value)) {
    if (!title->text.empty()) control.set_title(title->text);
  } else if (std::holds_alternative<WatchEvent::CloseRequested>(event.value)) {
    control.exit(0);
  }
}

std::optional<std::filesystem::path> watch_data_folder(
    const std::optional<std::filesystem::path>& local_app_data) {
  if (!local_app_data) return std::nullopt;
  return *local_app_data / "Corvalumetrix" / "WebView2";
}

platform::WatchViewOptions watch_view_options(std::string watch_page, std::optional<platform::RgbaImage> icon,
                                              std::optional<std::filesystem::path> data_folder) {
  platform::WatchViewOptions options;
  options.title = std::string(kWatchWindowTitle);
  options.width = 1280;
  options.height = 760;
  options.min_width = 480;
  options.min_height = 300;
  options.icon = std::move(icon);
  options.data_folder = std::move(data_folder);
  options.url = std::move(watch_page);
  options.init_script = std::string(kWatchInitScript);
  options.browser_arguments = std::string(kWatchBrowserArguments);
  return options;
}

namespace {

// Handlers only post; the loop applies the events in order on its own thread.
WatchEventSender sender_for(const platform::WatchViewPost& post) {
  return [&post](WatchEvent event) {
    post([event = std::move(event)](platform::WatchViewControl& control) {
      handle_watch_event(event, control);
    });
  };
}

}  // namespace

core::Result<int> open_watch_window(const std::string& watch_page) {
  platform::WatchViewHandlers handlers;
  handlers.message = [](std::string_view message, const platform::WatchViewPost& post) {
    handle_watch_ipc(message, sender_for(post));
  };
  handlers.title = [](std::string_view title, const platform::WatchViewPost& post) {
    forward_page_title(title, sender_for(post));
  };
  handlers.close_requested = [](platform::WatchViewControl& control) {
    handle_watch_event(WatchEvent{WatchEvent::CloseRequested{}}, control);
  };
  auto opened = platform::run_watch_view(
      watch_view_options(watch_page, decode_window_icon(), watch_data_folder(platform::local_app_data_dir())),
      std::move(handlers));
  if (opened) return *opened;
  const char* context = opened.error().stage == platform::WatchViewStage::Window
                            ? "não consegui abrir a janela"
                            : "não consegui abrir o WebView2 (o Edge WebView2 Runtime está instalado?)";
  return std::unexpected(platform::to_failure(opened.error().error).wrapped(context));
}

}  // namespace cvx::app
