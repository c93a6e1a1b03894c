// The watch window on Windows: a Win32 top-level window holding a WebView2 controller. The
// runtime is reached through WebView2Loader.dll, loaded at run time from the program's own folder
// (never from the search path), so that the program starts on a PC without it and says what is
// missing.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/utf8.h"
#include "platform/watch_view.h"
#include "platform/windows/com_object.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/hresult_error.h"
#include "platform/windows/webview2.h"

namespace cvx::platform {
namespace {

using namespace windows::webview2;
using windows::ComObject;
using windows::ComPtr;
using windows::hresult_error;

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"CorvalumetrixWatchWindow";
constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
// The oldest runtime that has every interface declared in webview2.h.
constexpr wchar_t kTargetRuntimeVersion[] = L"86.0.616.0";

// Gives pages the window.ipc.postMessage channel that the init script talks through.
constexpr char kIpcShim[] =
    "window.ipc = Object.freeze({ postMessage: (message) => window.chrome.webview.postMessage(message) });";

std::wstring wide(std::string_view text) {
  const std::u16string utf16 = core::utf8_to_utf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  return core::utf16_to_utf8(reinterpret_cast<const char16_t*>(text));
}

PlatformError last_error() {
  return hresult_error(HRESULT_FROM_WIN32(GetLastError()));
}

// A string the caller frees with CoTaskMemFree, as the runtime expects of returned strings.
HRESULT co_task_copy(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// A handler interface whose Invoke calls a function.
template <class Interface, class... Args>
class Callback final : public ComObject<Interface> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> call) : call_(std::move(call)) {}
  static ComPtr<Interface> make(std::function<HRESULT(Args...)> call) {
    return ComPtr<Interface>::adopt(new Callback(std::move(call)));
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

 private:
  std::function<HRESULT(Args...)> call_;
};

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_task_copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return co_task_copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_task_copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_ = kTargetRuntimeVersion;
  BOOL single_sign_on_ = FALSE;
};

class Win32Control final : public WatchViewControl {
 public:
  explicit Win32Control(HWND window) : window_(window) {}

  void set_fullscreen(bool on) override {
    if (on == fullscreen_) return;
    if (on) {
      placement_.length = sizeof(placement_);
      GetWindowPlacement(window_, &placement_);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof(monitor);
      GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
      style_ = GetWindowLongPtrW(window_, GWL_STYLE);
      SetWindowLongPtrW(window_, GWL_STYLE, style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
      const RECT& r = monitor.rcMonitor;
      SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
      SetWindowLongPtrW(window_, GWL_STYLE, style_);
      SetWindowPlacement(window_, &placement_);
      SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    fullscreen_ = on;
  }

  void set_title(std::string_view title) override { SetWindowTextW(window_, wide(title).c_str()); }

  void exit(int code) override {
    exit_code_ = code;
    if (!exiting_) {
      exiting_ = true;
      PostQuitMessage(code);
    }
  }

  void reload() override {
    if (view_) view_->Reload();
  }

  void set_view(ComPtr<ICoreWebView2> view) { view_ = std::move(view); }
  bool exiting() const { return exiting_; }
  int exit_code() const { return exit_code_; }

 private:
  HWND window_;
  ComPtr<ICoreWebView2> view_;
  bool fullscreen_ = false;
  WINDOWPLACEMENT placement_{};
  LONG_PTR style_ = 0;
  bool exiting_ = false;
  int exit_code_ = 0;
};

// Shared with the posting functions, which may outlive the loop.
struct LoopState {
  std::mutex mutex;
  HWND window = nullptr;  // null once the loop has ended
};

struct WindowContext;

// Shared by the window and every handler it gives the runtime, which may call one after the
// window's loop has ended (a completion that arrives after a close during start-up): such a
// handler finds `cancelled` set and touches nothing else. Used on the window's thread only.
struct WebViewState {
  bool cancelled = false;
  std::optional<HRESULT> outcome;  // of building the web view
  HWND window = nullptr;
  WindowContext* context = nullptr;  // valid while not cancelled
  std::wstring script;
  std::wstring url;
};

struct WindowContext {
  WatchViewHandlers handlers;
  WatchViewPost post;
  std::unique_ptr<Win32Control> control;
  ComPtr<ICoreWebView2Controller> controller;
  SIZE min_outer{};
  std::shared_ptr<WebViewState> web_view = std::make_shared<WebViewState>();
};

void fit_web_view(HWND window, WindowContext& context) {
  if (!context.controller) return;
  RECT client{};
  GetClientRect(window, &client);
  context.controller->put_Bounds(client);
}

// Keys go to the page without a click first.
void focus_web_view(WindowContext& context) {
  if (context.controller) context.controller->MoveFocus(kMoveFocusProgrammatic);
}

WebViewProcessFailure process_failure_of(int kind) {
  switch (kind) {
    case kBrowserProcessExited:
      return WebViewProcessFailure::BrowserExited;
    case kRenderProcessExited:
      return WebViewProcessFailure::PageRendererExited;
    case kRenderProcessUnresponsive:
      return WebViewProcessFailure::PageRendererUnresponsive;
    default:
      return WebViewProcessFailure::Other;
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* context = reinterpret_cast<WindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (context == nullptr || !context->control) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE:
      if (context->handlers.close_requested)
        context->handlers.close_requested(*context->control);
      else
        context->control->exit(0);
      return 0;
    case WM_DESTROY:
      // Destroyed from outside: nothing is left to show.
      context->control->exit(context->control->exiting() ? context->control->exit_code() : 0);
      return 0;
    case WM_SIZE:
      fit_web_view(window, *context);
      return 0;
    case WM_ACTIVATE:
      DefWindowProcW(window, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) focus_web_view(*context);  // not minimized
      return 0;
    case WM_SETFOCUS:
      focus_web_view(*context);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // The web view places its pop-ups (menus, pickers) by the window's position.
      if (context->controller) context->controller->NotifyParentWindowPositionChanged();
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize.x = context->min_outer.cx;
      info->ptMinTrackSize.y = context->min_outer.cy;
      return 0;
    }
    case kRunTask: {
      std::unique_ptr<WatchViewTask> task(reinterpret_cast<WatchViewTask*>(lparam));
      if (*task) (*task)(*context->control);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The outer size of a window whose inner size is width x height.
SIZE outer_size(int width, int height, DWORD style) {
  RECT rect{0, 0, width, height};
  AdjustWindowRectEx(&rect, style, FALSE, 0);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// An icon from straight-alpha RGBA; null when the image is not whole or the system refuses it.
HICON make_icon(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

std::filesystem::path program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

using Failed = std::unexpected<StagedError<WatchViewStage>>;

Failed web_view_failure(PlatformError error) {
  return Failed({WatchViewStage::WebView, std::move(error)});
}

// The loader's entry, from WebView2Loader.dll beside the program.
std::expected<CreateEnvironmentWithOptions, PlatformError> load_web_view_loader() {
  const std::filesystem::path loader = program_folder() / kLoaderName;
  HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    PlatformError error = last_error();
    error.text = narrow(loader.c_str()) + ": " + error.text;
    return std::unexpected(std::move(error));
  }
  auto entry = reinterpret_cast<CreateEnvironmentWithOptions>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (entry == nullptr) {
    PlatformError error = last_error();
    error.text = narrow(loader.c_str()) + ": CreateCoreWebView2EnvironmentWithOptions: " + error.text;
    return std::unexpected(std::move(error));
  }
  return entry;
}

struct Apartment {
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~Apartment() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
};

// Registers the page's events on the view; each handler reaches the window through the shared state.
void listen_to_view(ICoreWebView2& view, const std::shared_ptr<WebViewState>& state) {
  EventRegistrationToken token{};
  view.add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
               ICoreWebView2WebMessageReceivedEventArgs*>::
          make([state](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (state->cancelled || args == nullptr) return S_OK;
            LPWSTR text = nullptr;
            // Anything but a string (a posted object) is not one of the window's messages.
            if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
            const std::string message = narrow(text);
            CoTaskMemFree(text);
            LPWSTR source = nullptr;
            std::string page;
            if (SUCCEEDED(args->get_Source(&source))) page = narrow(source);
            CoTaskMemFree(source);
            WindowContext& context = *state->context;
            if (context.handlers.message) context.handlers.message(message, page, context.post);
            return S_OK;
          }).get(),
      &token);
  view.add_DocumentTitleChanged(Callback<ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2*,
                                         IUnknown*>::make([state](ICoreWebView2* sender, IUnknown*) {
                                  if (state->cancelled || sender == nullptr) return S_OK;
                                  LPWSTR title = nullptr;
                                  if (FAILED(sender->get_DocumentTitle(&title))) return S_OK;
                                  const std::string text = narrow(title);
                                  CoTaskMemFree(title);
                                  WindowContext& context = *state->context;
                                  if (context.handlers.title) context.handlers.title(text, context.post);
                                  return S_OK;
                                }).get(),
                                &token);
  view.add_ProcessFailed(
      Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>::
          make([state](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            if (state->cancelled || args == nullptr) return S_OK;
            int kind = -1;
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            WindowContext& context = *state->context;
            if (context.handlers.process_failed)
              context.handlers.process_failed(process_failure_of(kind), *context.control);
            return S_OK;
          }).get(),
      &token);
}

// Builds the web view in the window: waits, pumping the window's messages, until the runtime
// has made the environment and the controller or refused one of them. Nothing on success; the
// runtime's error otherwise (or the loop's end when the window was closed meanwhile). The
// handlers hold the shared state, never this function's locals: the runtime may complete after
// it has returned.
std::optional<PlatformError> build_web_view(WindowContext& context, const WatchViewOptions& options,
                                            bool& closed) {
  auto create = load_web_view_loader();
  if (!create) return create.error();

  const std::shared_ptr<WebViewState> state = context.web_view;
  state->script = wide(std::string(kIpcShim) + "\n" + options.init_script);
  state->url = wide(options.url);
  auto on_controller =
      Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
               ICoreWebView2Controller*>::make([state](HRESULT result, ICoreWebView2Controller* made) {
        if (state->cancelled) {
          if (made != nullptr) made->Close();  // the window is gone: so is its web view
          return S_OK;
        }
        if (FAILED(result) || made == nullptr) {
          state->outcome = FAILED(result) ? result : E_POINTER;
          return S_OK;
        }
        WindowContext& context = *state->context;
        context.controller = ComPtr<ICoreWebView2Controller>::share(made);
        ComPtr<ICoreWebView2> view;
        HRESULT hr = made->get_CoreWebView2(view.put());
        if (FAILED(hr) || !view) {
          state->outcome = FAILED(hr) ? hr : E_POINTER;
          return S_OK;
        }
        context.control->set_view(view);
        fit_web_view(state->window, context);
        listen_to_view(*view.get(), state);
        hr = view->AddScriptToExecuteOnDocumentCreated(state->script.c_str(), nullptr);
        if (SUCCEEDED(hr)) hr = view->Navigate(state->url.c_str());
        if (SUCCEEDED(hr) && GetFocus() == state->window) focus_web_view(context);
        state->outcome = hr;
        return S_OK;
      });
  auto on_environment =
      Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
               ICoreWebView2Environment*>::make([state,
                                                 on_controller](HRESULT result,
                                                                ICoreWebView2Environment* environment) {
        if (state->cancelled) return S_OK;
        if (FAILED(result) || environment == nullptr) {
          state->outcome = FAILED(result) ? result : E_POINTER;
          return S_OK;
        }
        const HRESULT hr = environment->CreateCoreWebView2Controller(state->window, on_controller.get());
        if (FAILED(hr)) state->outcome = hr;
        return S_OK;
      });

  ComPtr<ICoreWebView2EnvironmentOptions> settings =
      ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(wide(options.browser_arguments)));
  const std::wstring data_folder = options.data_folder ? options.data_folder->wstring() : std::wstring();
  const HRESULT hr = (*create)(nullptr, options.data_folder ? data_folder.c_str() : nullptr, settings.get(),
                               on_environment.get());
  if (FAILED(hr)) return hresult_error(hr);

  MSG message{};
  while (!state->outcome) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      closed = true;
      return std::nullopt;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (FAILED(*state->outcome)) return hresult_error(*state->outcome);
  return std::nullopt;
}

// Drops the tasks still queued for the window, once nobody can post more.
void drop_queued_tasks(HWND window) {
  MSG message{};
  while (PeekMessageW(&message, window, kRunTask, kRunTask, PM_REMOVE))
    delete reinterpret_cast<WatchViewTask*>(message.lParam);
}

}  // namespace

std::expected<int, StagedError<WatchViewStage>> run_watch_view(const WatchViewOptions& options,
                                                               WatchViewHandlers handlers) {
  // WebView2 lives in a single-threaded apartment.
  Apartment apartment;

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Failed({WatchViewStage::Window, last_error()});

  auto context = std::make_unique<WindowContext>();
  context->handlers = std::move(handlers);
  context->web_view->context = context.get();
  const DWORD style = WS_OVERLAPPEDWINDOW;
  context->min_outer = outer_size(options.min_width, options.min_height, style);
  const SIZE outer = outer_size(options.width, options.height, style);
  HWND window = CreateWindowExW(0, kWindowClass, wide(options.title).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr, instance, context.get());
  if (window == nullptr) return Failed({WatchViewStage::Window, last_error()});
  context->web_view->window = window;

  auto state = std::make_shared<LoopState>();
  state->window = window;
  context->post = [state](WatchViewTask task) {
    std::lock_guard lock(state->mutex);
    if (state->window == nullptr) return;
    auto* posted = new WatchViewTask(std::move(task));
    if (!PostMessageW(state->window, kRunTask, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
  };
  context->control = std::make_unique<Win32Control>(window);

  HICON icon = options.icon ? make_icon(*options.icon) : nullptr;
  if (icon) {
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);

  auto finish = [&] {
    // From here on a late call of the runtime finds nothing to touch.
    context->web_view->cancelled = true;
    context->web_view->context = nullptr;
    {
      std::lock_guard lock(state->mutex);
      state->window = nullptr;
    }
    drop_queued_tasks(window);
    if (context->controller) context->controller->Close();
    context->controller.reset();
    context->control->set_view(nullptr);
    // The loop is over: the window's last messages find no context and end nothing again.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    if (icon) DestroyIcon(icon);
  };

  std::optional<PlatformError> failure;
  bool closed = false;
  if (FAILED(apartment.result)) {
    failure = hresult_error(apartment.result);
  } else {
    failure = build_web_view(*context, options, closed);
  }
  if (failure) {
    finish();
    return web_view_failure(std::move(*failure));
  }
  if (!closed) {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  const int code = context->control->exit_code();
  finish();
  return code;
}

}  // namespace cvx::platform
