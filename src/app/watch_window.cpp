#include "app/watch_window.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/window_icon.h"
#include "core/ascii.h"
#include "platform/paths.h"

namespace cvx::app {

std::optional<std::string> web_origin(std::string_view address) {
  const auto separator = address.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = core::ascii_lower(address.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = address.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  std::string origin = scheme + "://" + core::ascii_lower(host);
  const std::string_view default_port = scheme == "https" ? "443" : "80";
  if (!port.empty() && port != default_port) origin += ":" + std::string(port);
  return origin;
}

void handle_watch_ipc(std::string_view message, std::string_view source, std::string_view watch_page,
                      const WatchEventSender& send) {
  // Any page the window reaches could post the same text.
  const auto site = web_origin(watch_page);
  if (!site || web_origin(source) != site) return;
  if (message == "fullscreen:on")
    send(WatchEvent{WatchEvent::Fullscreen{true}});
  else if (message == "fullscreen:off")
    send(WatchEvent{WatchEvent::Fullscreen{false}});
}

void forward_page_title(std::string_view title, const WatchEventSender& send) {
  send(WatchEvent{WatchEvent::Title{std::string(title)}});
}

void handle_web_view_process_failure(platform::WebViewProcessFailure failure,
                                     platform::WatchViewControl& control,
                                     std::optional<core::Failure>& ended) {
  switch (failure) {
    case platform::WebViewProcessFailure::BrowserExited:
      // Nothing is left to show: the window ends as when the web view could not be opened.
      ended = core::Failure{"o WebView2 parou", {"o processo do navegador terminou"}};
      control.exit(0);
      break;
    case platform::WebViewProcessFailure::PageRendererExited:
      control.reload();
      break;
    default:
      break;
  }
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
  auto ended = std::make_shared<std::optional<core::Failure>>();
  platform::WatchViewHandlers handlers;
  handlers.message = [watch_page](std::string_view message, std::string_view source,
                                  const platform::WatchViewPost& post) {
    handle_watch_ipc(message, source, watch_page, sender_for(post));
  };
  handlers.process_failed = [ended](platform::WebViewProcessFailure failure,
                                    platform::WatchViewControl& control) {
    handle_web_view_process_failure(failure, control, *ended);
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
  if (opened && *ended) return std::unexpected(std::move(**ended));
  if (opened) return *opened;
  const char* context = opened.error().stage == platform::WatchViewStage::Window
                            ? "não consegui abrir a janela"
                            : "não consegui abrir o WebView2 (o Edge WebView2 Runtime está instalado?)";
  return std::unexpected(platform::to_failure(opened.error().error).wrapped(context));
}

}  // namespace cvx::app
