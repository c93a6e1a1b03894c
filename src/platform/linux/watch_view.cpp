#include "platform/watch_view.h"

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

namespace cvx::platform {
namespace {

// Gives pages the window.ipc.postMessage channel that the init script talks through.
constexpr const char* kIpcShim =
    "window.ipc = Object.freeze({ postMessage: (message) => "
    "window.webkit.messageHandlers.ipc.postMessage(message) });";

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

class GtkControl final : public WatchViewControl {
 public:
  explicit GtkControl(GtkWindow* window) : window_(window) {}

  void set_view(WebKitWebView* view) { view_ = view; }

  void set_fullscreen(bool on) override {
    if (on)
      gtk_window_fullscreen(window_);
    else
      gtk_window_unfullscreen(window_);
  }
  void set_title(std::string_view title) override {
    const std::string text(title);
    gtk_window_set_title(window_, text.c_str());
  }
  void exit(int code) override {
    exit_code_ = code;
    if (!exiting_) {
      exiting_ = true;
      gtk_main_quit();
    }
  }
  void reload() override {
    if (view_) webkit_web_view_reload(view_);
  }
  int exit_code() const { return exit_code_; }

 private:
  GtkWindow* window_;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  bool exiting_ = false;
};

// Shared with posted tasks, which may outlive the loop.
struct LoopState {
  std::mutex mutex;
  GtkControl* control = nullptr;  // null once the loop has ended
};

struct PostedTask {
  std::shared_ptr<LoopState> state;
  WatchViewTask task;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<PostedTask> posted(static_cast<PostedTask*>(data));
  GtkControl* control = nullptr;
  {
    std::lock_guard lock(posted->state->mutex);
    control = posted->state->control;
  }
  if (control) posted->task(*control);
  return G_SOURCE_REMOVE;
}

struct Context {
  WatchViewHandlers handlers;
  WatchViewPost post;
  GtkControl* control = nullptr;
  WebKitWebView* view = nullptr;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* context = static_cast<Context*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // The channel is the top frame's (the scripts are injected there): its page is the view's.
  const gchar* source = context->view ? webkit_web_view_get_uri(context->view) : nullptr;
  if (context->handlers.message)
    context->handlers.message(text ? text : "", source ? source : "", context->post);
  g_free(text);
}

// The page's web process ended; the view itself (in this process) stays.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* context = static_cast<Context*>(data);
  if (context->handlers.process_failed)
    context->handlers.process_failed(WebViewProcessFailure::PageRendererExited, *context->control);
}

void on_title_changed(GObject* view, GParamSpec*, gpointer data) {
  auto* context = static_cast<Context*>(data);
  const gchar* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (context->handlers.title) context->handlers.title(title ? title : "", context->post);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* context = static_cast<Context*>(data);
  if (context->handlers.close_requested)
    context->handlers.close_requested(*context->control);
  else
    context->control->exit(0);
  return TRUE;  // the loop's end takes the window down
}

// The window went away without a close request (destroyed from outside): nothing is left to show.
void on_destroyed(GtkWidget*, gpointer data) {
  static_cast<Context*>(data)->control->exit(0);
}

// The page's own full-screen requests stay inside the view; the window follows the messages
// the init script posts instead.
gboolean keep_window_as_it_is(WebKitWebView*, gpointer) {
  return TRUE;
}

GdkPixbuf* icon_pixbuf(const RgbaImage& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

using Failed = std::unexpected<StagedError<WatchViewStage>>;

}  // namespace

std::expected<int, StagedError<WatchViewStage>> run_watch_view(const WatchViewOptions& options,
                                                               WatchViewHandlers handlers) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return Failed(
        {WatchViewStage::Window, {0, fmt::format("cannot open display '{}'", display ? display : "")}});
  }

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_widget) return Failed({WatchViewStage::Window, {0, "gtk_window_new failed"}});
  // Held until the end so that a window destroyed from outside stays a valid object here.
  GObjectPtr<GtkWidget> window_ref(GTK_WIDGET(g_object_ref(window_widget)));
  GtkWindow* window = GTK_WINDOW(window_widget);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (options.icon) {
    if (GdkPixbuf* pixbuf = icon_pixbuf(*options.icon)) {
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  // Everything below belongs to the web view; a failure here closes the window again.
  auto fail_web_view = [&](PlatformError error) {
    gtk_widget_destroy(window_widget);
    return Failed({WatchViewStage::WebView, std::move(error)});
  };

  GObjectPtr<WebKitWebsiteDataManager> data_manager;
  if (options.data_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*options.data_folder, ec);
    if (ec) return fail_web_view({ec.value(), ec.message()});
    const std::string data = options.data_folder->string();
    const std::string cache = (*options.data_folder / "cache").string();
    data_manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr)));
  } else {
    data_manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new(nullptr)));
  }
  GObjectPtr<WebKitWebContext> web_context(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  if (!web_context) return fail_web_view({0, "webkit_web_context_new failed"});

  GtkControl control(window);
  auto state = std::make_shared<LoopState>();
  state->control = &control;
  Context context{std::move(handlers),
                  [state](WatchViewTask task) {
                    g_idle_add(run_posted, new PostedTask{state, std::move(task)});
                  },
                  &control};

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-received::ipc", G_CALLBACK(on_script_message), &context);
  if (!webkit_user_content_manager_register_script_message_handler(content.get(), "ipc"))
    return fail_web_view({0, "the message handler could not be registered"});
  for (const char* source : {kIpcShim, options.init_script.c_str()}) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }

  GObjectPtr<WebKitSettings> settings(WEBKIT_SETTINGS(webkit_settings_new()));
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                            "user-content-manager", content.get(), "settings", settings.get(),
                                            "website-policies", policies.get(), nullptr));
  if (!view) return fail_web_view({0, "webkit_web_view_new failed"});
  GObjectPtr<GtkWidget> view_ref(GTK_WIDGET(g_object_ref_sink(view)));
  context.view = WEBKIT_WEB_VIEW(view);
  control.set_view(WEBKIT_WEB_VIEW(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), &context);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &context);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(keep_window_as_it_is), nullptr);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(keep_window_as_it_is), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window_widget, "delete-event", G_CALLBACK(on_delete), &context);
  g_signal_connect(window_widget, "destroy", G_CALLBACK(on_destroyed), &context);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
  gtk_widget_show_all(window_widget);
  gtk_main();

  {
    std::lock_guard lock(state->mutex);
    state->control = nullptr;
  }
  g_signal_handlers_disconnect_by_data(view, &context);
  g_signal_handlers_disconnect_by_data(content.get(), &context);
  g_signal_handlers_disconnect_by_data(window_widget, &context);
  gtk_widget_destroy(window_widget);
  return control.exit_code();
}

}  // namespace cvx::platform
