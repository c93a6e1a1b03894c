#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/failure.h"
#include "platform/rgba_image.h"
#include "platform/watch_view.h"

namespace cvx::app {

inline constexpr std::string_view kWatchWindowTitle = "Corvalumetrix · assistindo";

// Posts "fullscreen:on" or "fullscreen:off" on every change of the page's full-screen state.
inline constexpr std::string_view kWatchInitScript =
    "\ndocument.addEventListener('fullscreenchange', () => {\n"
    "  window.ipc.postMessage(document.fullscreenElement ? 'fullscreen:on' : 'fullscreen:off');\n"
    "});\n";

// Sound plays without a click; the browser's own pop-up viewers stay off. The browser's
// download protection stays on.
inline constexpr std::string_view kWatchBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI --autoplay-policy=no-user-gesture-required";

// What the page's handlers post to the window's loop.
struct WatchEvent {
  struct Fullscreen {
    bool on = false;
    bool operator==(const Fullscreen&) const = default;
  };
  struct Title {
    std::string text;
    bool operator==(const Title&) const = default;
  };
  struct CloseRequested {
    bool operator==(const CloseRequested&) const = default;
  };
  std::variant<Fullscreen, Title, CloseRequested> value;

  bool operator==(const WatchEvent&) const = default;
};

using WatchEventSender = std::function<void(WatchEvent)>;

// The origin of an http or https address: "scheme://host" with ":port" when it is not the
// scheme's default, scheme and host in lower case; nothing for any other address.
std::optional<std::string> web_origin(std::string_view address);

// A message a page posted: only the exact full-screen messages from a page of the watch page's
// own site count; any other message, or any message from another site's page, is ignored.
void handle_watch_ipc(std::string_view message, std::string_view source, std::string_view watch_page,
                      const WatchEventSender& send);

// The page's title changed: passed on as it is, empty or not.
void forward_page_title(std::string_view title, const WatchEventSender& send);

// A process under the web view failed. The browser gone ends the window with `ended` set to the
// failure; a page whose renderer ended is loaded again; the runtime recovers from the rest itself.
void handle_web_view_process_failure(platform::WebViewProcessFailure failure,
                                     platform::WatchViewControl& control,
                                     std::optional<core::Failure>& ended);

// Applies one event on the loop's thread.
void handle_watch_event(const WatchEvent& event, platform::WatchViewControl& control);

// "<local app data>/Corvalumetrix/WebView2"; nothing when there is no such folder (the web
// view's default is used then).
std::optional<std::filesystem::path> watch_data_folder(
    const std::optional<std::filesystem::path>& local_app_data);

// The window and web view settings for a watch page.
platform::WatchViewOptions watch_view_options(std::string watch_page, std::optional<platform::RgbaImage> icon,
                                              std::optional<std::filesystem::path> data_folder);

// Opens the watch window on the watch page and runs it until it is closed. Returns the exit
// code, or the failure of opening the window or its web view, or of the web view's browser
// ending while it ran.
core::Result<int> open_watch_window(const std::string& watch_page);

}  // namespace cvx::app
