// The X11 desktop port under a private Xvfb, through the neutral capture-source list.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/utf8.h"
#include "media/capture_sources.h"
#include "platform/linux/x11_desktop.h"
#include "support/prerequisites.h"
#include "support/private_xvfb.h"

namespace cvx::media {
namespace {

// The private server: never the shared one, since these tests change its monitors.
using PrivateXvfb = test::PrivateXvfb;

class X11CaptureSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new PrivateXvfb("3840x1200x24");
    if (xvfb_->name().empty()) return;  // never fall back to $DISPLAY: the monitors change
    control_ = XOpenDisplay(xvfb_->name().c_str());
    if (!control_) return;
    // Monitors belong to the connection that set them, so this one stays open.
    add_monitor("LEFT", true, 0, 0, 1920, 1080);
    add_monitor("RIGHT", false, 1920, 0, 1920, 1200);
    XSync(control_, False);
  }
  static void TearDownTestSuite() {
    if (control_) XCloseDisplay(control_);
    delete xvfb_;
  }
  void SetUp() override {
    CVX_REQUIRE_PREREQUISITE(control_, "Xvfb did not start");
    auto desktop = platform::linux_::open_x11_desktop(xvfb_->name().c_str());
    ASSERT_TRUE(desktop) << desktop.error().message;
    desktop_ = std::move(*desktop);
  }
  void TearDown() override {
    for (auto w : windows_) XDestroyWindow(control_, w);
    XSync(control_, False);
  }

  static void add_monitor(const char* name, bool primary, int x, int y, int w, int h) {
    XRRMonitorInfo* m = XRRAllocateMonitor(control_, 0);
    m->name = XInternAtom(control_, name, False);
    m->primary = primary;
    m->x = x, m->y = y, m->width = w, m->height = h, m->mwidth = w / 4, m->mheight = h / 4;
    XRRSetMonitor(control_, DefaultRootWindow(control_), m);
    XRRFreeMonitors(m);
  }

  Window window(const std::string& title, int x, int y, unsigned w, unsigned h, bool map = true) {
    Window win = XCreateSimpleWindow(control_, DefaultRootWindow(control_), x, y, w, h, 0, 0, 0);
    windows_.push_back(win);
    if (!title.empty()) {
      XChangeProperty(control_, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }
    if (map) XMapWindow(control_, win);
    XSync(control_, False);
    return win;
  }
  void set_atom_list(Window w, const char* property, const char* value) {
    Atom a = atom(value);
    XChangeProperty(control_, w, atom(property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&a), 1);
    XSync(control_, False);
  }
  void no_decorations(Window w) {
    long hints[5] = {2, 0, 0, 0, 0};  // decorations flag, none
    XChangeProperty(control_, w, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    XSync(control_, False);
  }
  static Atom atom(const char* name) { return XInternAtom(control_, name, False); }

  static inline PrivateXvfb* xvfb_ = nullptr;
  static inline Display* control_ = nullptr;
  std::unique_ptr<platform::IDesktop> desktop_;
  std::vector<Window> windows_;
};

TEST_F(X11CaptureSources, MonitorsInRandrOrderThenWindowsTopFirstWithTheirTitles) {
  const Window editor = window("Editor de texto", 10, 10, 400, 300);
  window("", 20, 20, 100, 100);                            // no title: left out
  window("Escondida", 30, 30, 100, 100, false);            // never mapped: left out
  const Window tool = window("Paleta", 40, 40, 100, 100);  // utility: left out
  set_atom_list(tool, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY");
  window("Corvalumetrix", 50, 50, 100, 100);  // the program itself: left out
  // 254 units, then an emoji whose surrogate pair the 255-unit cut splits.
  const Window longest = window(std::string(254, 'x') + "🎮 e mais", 60, 60, 100, 100);
  const Window game = window("Jogo 🎮", 0, 0, 1920, 1080);

  const auto items = list_capture_sources(*desktop_);
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].label, "🖥 Tela 1 (1920x1080, principal)");
  EXPECT_EQ(items[1].label, "🖥 Tela 2 (1920x1200)");
  EXPECT_EQ(items[2].label, "🖥 Tela 3 (3840x1200)");  // the screen's own monitor comes after those set
  EXPECT_EQ(items[0].source, (CaptureSource{CaptureSource::Monitor{0}}));

  std::vector<CaptureSourceItem> windows(items.begin() + 3, items.end());
  const std::vector<CaptureSourceItem> expected = {
      {CaptureSource{CaptureSource::Window{game}}, "🗔 Jogo 🎮"},
      {CaptureSource{CaptureSource::Window{longest}}, "🗔 " + std::string(254, 'x') + "\xEF\xBF\xBD"},
      {CaptureSource{CaptureSource::Window{editor}}, "🗔 Editor de texto"},
  };
  EXPECT_EQ(windows, expected);
  EXPECT_EQ(desktop_->title_length(longest), 254 + 2 + 7);
}

TEST_F(X11CaptureSources, FullscreenNeedsCoverageAndNoCaptionOnTheNearestMonitor) {
  const Window borderless = window("a", 0, 0, 1920, 1080);
  no_decorations(borderless);
  const Window captioned = window("b", 0, 0, 1920, 1080);
  const Window small = window("c", 0, 0, 1919, 1080);
  no_decorations(small);
  const Window right = window("d", 1920, 0, 1920, 1200);
  set_atom_list(right, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
  const Window spread = window("e", 100, 0, 3700, 1200);  // mostly on the right monitor
  no_decorations(spread);

  EXPECT_EQ(window_fullscreen_monitor(*desktop_, borderless), (FullscreenMonitor{true, 1}));
  EXPECT_EQ(window_fullscreen_monitor(*desktop_, captioned), (FullscreenMonitor{false, 1}));
  EXPECT_EQ(window_fullscreen_monitor(*desktop_, small), (FullscreenMonitor{false, 1}));
  EXPECT_EQ(window_fullscreen_monitor(*desktop_, right), (FullscreenMonitor{true, 2}));
  // Overlaps the whole screen monitor most (3700x1200) and covers the right one only partly.
  EXPECT_EQ(window_fullscreen_monitor(*desktop_, spread), (FullscreenMonitor{false, 3}));
}

TEST_F(X11CaptureSources, AVanishedWindowIsAnsweredQuietly) {
  const Window gone = window("some time ago", 0, 0, 100, 100);
  XDestroyWindow(control_, gone);
  windows_.clear();
  XSync(control_, False);
  EXPECT_FALSE(desktop_->is_window(gone));
  EXPECT_FALSE(desktop_->is_visible(gone));
  EXPECT_EQ(desktop_->title(gone), u"");
  EXPECT_EQ(desktop_->title_length(gone), 0);
  EXPECT_FALSE(desktop_->window_rect(gone));
  EXPECT_EQ(desktop_->monitor_from_window(gone), 0u);
  EXPECT_EQ(desktop_->window_thread_process(gone).pid, 0u);
  EXPECT_EQ(window_fullscreen_monitor(*desktop_, gone), (FullscreenMonitor{false, 0}));
  // Still alive and answering.
  EXPECT_EQ(desktop_->monitors().size(), 3u);
}

}  // namespace
}  // namespace cvx::media
