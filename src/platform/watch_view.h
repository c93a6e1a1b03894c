#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"
#include "platform/rgba_image.h"

namespace cvx::platform {

// A top-level window holding one web view.
struct WatchViewOptions {
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<RgbaImage> icon;                     // none: the window has no icon
  std::optional<std::filesystem::path> data_folder;  // none: the web view's default folder
  std::string url;
  // Runs in the main frame of every page before the page's own scripts; it may call
  // window.ipc.postMessage(text), which reaches the message handler.
  std::string init_script;
  // Command-line switches for web views built on a browser that takes them; others ignore them.
  std::string browser_arguments;
};

// What the loop lets its tasks do; valid only on the loop's thread while it runs.
class WatchViewControl {
 public:
  virtual ~WatchViewControl() = default;
  // Borderless full screen on the window's monitor; false returns to the previous size and place.
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_title(std::string_view title) = 0;
  // Ends the loop; run_watch_view then returns `code`.
  virtual void exit(int code) = 0;
  // Loads the current page again.
  virtual void reload() = 0;
};

// A process under the web view that failed.
enum class WebViewProcessFailure {
  BrowserExited,             // the browser process is gone, and the web view with it
  PageRendererExited,        // the page's renderer ended; an error page shows in its place
  PageRendererUnresponsive,  // the page's renderer is busy; the runtime reports again while it stays so
  Other,                     // a frame's renderer or a helper process; the runtime recovers on its own
};

using WatchViewTask = std::function<void(WatchViewControl&)>;
// Queues a task on the loop from any thread; a task posted after the loop has ended is dropped.
using WatchViewPost = std::function<void(WatchViewTask)>;

// Called on the loop's thread.
struct WatchViewHandlers {
  // From window.ipc; `source` is the address of the page that posted it (empty when unknown).
  std::function<void(std::string_view message, std::string_view source, const WatchViewPost& post)> message;
  std::function<void(std::string_view title, const WatchViewPost& post)> title;  // page title changed
  std::function<void(WatchViewControl& control)> close_requested;                // close button
  std::function<void(WebViewProcessFailure failure, WatchViewControl& control)> process_failed;
};

enum class WatchViewStage {
  Window,   // the window could not be created
  WebView,  // the web view could not be created inside it
};

// Opens the window and its web view and runs the event loop on the calling thread until a
// handler calls exit; returns that exit code. Must be called on the process's main thread.
std::expected<int, StagedError<WatchViewStage>> run_watch_view(const WatchViewOptions& options,
                                                               WatchViewHandlers handlers);

}  // namespace cvx::platform
