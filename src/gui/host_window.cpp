// The host road: the GLFW window with its OpenGL 3.3 context and Dear ImGui on top. The loop
// sleeps until an input event, a repaint request from another thread or a timed repaint.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// GLFW brings the OpenGL 1 declarations, with what Windows' <GL/gl.h> needs before it.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/program_end.h"
#include "app/window_icon.h"
#include "gui/display_scale.h"
#include "gui/draw.h"
#include "gui/font_atlas.h"
#include "gui/host_window.h"
#include "gui/screens.h"
#include "gui/startup.h"
#include "gui/ui.h"

namespace cvx::gui {

namespace {

using Clock = std::chrono::steady_clock;

std::string g_glfw_error;

class GlfwWindowContext final : public WindowContext {
 public:
  void request_repaint() override {
    repaint_.store(true);
    wake();
  }
  void request_close() override {
    close_.store(true);
    wake();
  }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    const auto at = (Clock::now() + delay).time_since_epoch().count();
    auto current = deadline_.load();
    while ((current == 0 || at < current) && !deadline_.compare_exchange_weak(current, at)) {
    }
  }

  bool take_repaint() { return repaint_.exchange(false); }
  bool close_requested() const { return close_.load(); }
  std::optional<Clock::time_point> deadline() const {
    const auto d = deadline_.load();
    if (d == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(d));
  }
  void clear_deadline_if_passed() {
    auto d = deadline_.load();
    if (d != 0 && Clock::time_point(Clock::duration(d)) <= Clock::now())
      deadline_.compare_exchange_strong(d, 0);
  }
  void set_alive(bool alive) {
    std::lock_guard lock(mutex_);
    alive_ = alive;
  }

 private:
  void wake() {
    std::lock_guard lock(mutex_);
    if (alive_) glfwPostEmptyEvent();
  }

  std::atomic<bool> repaint_{false};
  std::atomic<bool> close_{false};
  std::atomic<Clock::rep> deadline_{0};
  std::mutex mutex_;
  bool alive_ = false;
};

// Frames still to draw after an input event: ImGui settles hover and click states over a few.
int g_pending_frames = 3;
void note_input() {
  g_pending_frames = 3;
}

void set_window_icon(GLFWwindow* window) {
  auto icon = app::decode_window_icon();
  if (!icon) return;
  GLFWimage image{icon->width, icon->height, icon->pixels.data()};
  glfwSetWindowIcon(window, 1, &image);
}

float content_scale(GLFWwindow* window) {
  float x = 1.f, y = 1.f;
  glfwGetWindowContentScale(window, &x, &y);
  return usable_scale(y);
}

// The scale the window was moved to (another monitor, or the display's setting changed); 0 when
// it has not changed since the last frame.
float g_new_scale = 0.f;

// Fonts, sizes and the minimum window size at the display's scale. The window's own size follows
// the scale through GLFW (GLFW_SCALE_TO_MONITOR).
void apply_scale(GLFWwindow* window, float scale) {
  ImGui::GetStyle() = scaled_style(scale);
  ui::set_scale(scale);
  const PixelSize minimum = scaled_size(kMinimumWindowSize, scale);
  glfwSetWindowSizeLimits(window, minimum.width, minimum.height, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

void follow_scale_change(GLFWwindow* window, FontAtlas& fonts) {
  const float scale = std::exchange(g_new_scale, 0.f);
  if (scale == 0.f) return;
  fonts.rebuild(*ImGui::GetIO().Fonts, scale);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  apply_scale(window, scale);
}

void install_input_callbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) { note_input(); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow*, int, int, int) { note_input(); });
  glfwSetScrollCallback(window, [](GLFWwindow*, double, double) { note_input(); });
  glfwSetKeyCallback(window, [](GLFWwindow*, int, int, int, int) { note_input(); });
  glfwSetCharCallback(window, [](GLFWwindow*, unsigned int) { note_input(); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow*, int) { note_input(); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow*, int) { note_input(); });
  glfwSetWindowSizeCallback(window, [](GLFWwindow*, int, int) { note_input(); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { note_input(); });
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow*, float, float y) {
    g_new_scale = usable_scale(y);
    note_input();
  });
}

void wait_for_work(GlfwWindowContext& context, bool animating) {
  if (g_pending_frames > 0) {
    --g_pending_frames;
    glfwPollEvents();
    return;
  }
  if (context.take_repaint()) {
    glfwPollEvents();
    return;
  }
  double timeout = -1;
  if (animating) timeout = 1.0 / 30;
  if (auto deadline = context.deadline()) {
    const double until = std::chrono::duration<double>(*deadline - Clock::now()).count();
    timeout = timeout < 0 ? std::max(0.0, until) : std::min(timeout, std::max(0.0, until));
  }
  if (timeout < 0)
    glfwWaitEvents();
  else
    glfwWaitEventsTimeout(timeout);
  context.take_repaint();
}

}  // namespace

int run_host_window(std::optional<std::string> argument) {
  glfwSetErrorCallback([](int, const char* description) { g_glfw_error = description ? description : ""; });
  if (!glfwInit()) {
    std::fprintf(stderr, "Error: %s\n", g_glfw_error.empty() ? "GLFW não iniciou" : g_glfw_error.c_str());
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Corvalumetrix");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Corvalumetrix");
  GLFWwindow* window =
      glfwCreateWindow(kWindowSize.width, kWindowSize.height, "Corvalumetrix", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "Error: %s\n", g_glfw_error.empty() ? "a janela não abriu" : g_glfw_error.c_str());
    glfwTerminate();
    return 1;
  }
  set_window_icon(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  const float scale = content_scale(window);
  apply_scale(window, scale);
  FontAtlas fonts;
  fonts.load(*io.Fonts, host_font_files(), scale);
  ui::set_font_table([&fonts](float size, bool strong) { return fonts.get(size, strong); });

  auto context = std::make_shared<GlfwWindowContext>();
  context->set_alive(true);
  install_input_callbacks(window);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");

  HostApp app =
      new_host_app(std::move(argument), real_startup_system(context), real_host_services(), context);

  bool animating = false;
  // An exception out of a frame closes the window as the user would (End to a live), then ends the
  // program with 1.
  const int code = app::run_for_exit_code([&] {
    while (!glfwWindowShouldClose(window) && !context->close_requested()) {
      wait_for_work(*context, animating);
      if (glfwWindowShouldClose(window) || context->close_requested()) break;
      context->clear_deadline_if_passed();
      follow_scale_change(window, fonts);
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      draw_host_window(app);
      ImGui::Render();
      animating = ui::take_animating();
      int width = 0, height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      glViewport(0, 0, width, height);
      glClearColor(0.1f, 0.1f, 0.1f, 1.f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
    }
    return 0;
  });

  stop_live_on_exit(app);
  // After End the live still stops its video, its encoder and its peers on its own thread; the
  // program's ending waits for it with the other threads. Its repaints find the window gone.
  glfwHideWindow(window);
  context->set_alive(false);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return code;
}

}  // namespace cvx::gui
