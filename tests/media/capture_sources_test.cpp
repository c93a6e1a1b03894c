/*
 * Tests four capture-source helpers against FakeDesktop, an in-memory desktop: the source list,
 * the window filter, title cutting and fullscreen detection. FakeDesktop answers every query from
 * its two vectors. A monitor's id is 100 plus its index in monitor_records. A few queries log
 * their names into `calls`, so a test can see where a filter stopped asking.
 */
#include "media/capture_sources.h"

#include <gtest/gtest.h>

#include <map>

namespace cvx::media {
namespace {

using platform::MonitorId;
using platform::RectI;
using platform::WindowId;

// The defaults describe a window that passes every filter, so each case changes only the field it
// tests.
struct FakeWindow {
  std::u16string title;
  bool visible = true;
  bool minimized = false;
  bool tool = false;
  bool cloaked = false;
  bool caption = true;
  std::optional<RectI> rect = RectI{0, 0, 800, 600};
  MonitorId monitor = 1;
};

struct FakeDesktop final : platform::IDesktop {
  std::vector<std::optional<platform::MonitorRecord>> monitor_records;
  std::vector<std::pair<WindowId, FakeWindow>> windows;
  // Only the visible, length, title, tool and cloaked queries append here, in the order they are
  // made.
  std::vector<std::string> calls;

  // Linear search that returns the first entry with the id. An unknown id gives nullptr, which
  // every query below turns into false, 0, an empty title or nullopt.
  const FakeWindow* find(WindowId id) const {
    for (const auto& [w, f] : windows)
      if (w == id) return &f;
    return nullptr;
  }
  std::vector<MonitorId> monitors() override {
    std::vector<MonitorId> ids;
    // An empty (nullopt) record still gets an id, so a monitor whose details cannot be read still
    // appears in the list.
    for (std::size_t i = 0; i < monitor_records.size(); ++i) ids.push_back(100 + i);
    return ids;
  }
  std::optional<platform::MonitorRecord> monitor_info(MonitorId m) override {
    // The `m < 100` test runs first, so `m - 100` is only taken for ids at or above the base.
    if (m < 100 || m - 100 >= monitor_records.size()) return std::nullopt;
    return monitor_records[m - 100];
  }
  MonitorId monitor_from_window(WindowId w) override { return find(w) ? find(w)->monitor : 0; }
  std::vector<WindowId> top_level_windows() override {
    std::vector<WindowId> ids;
    for (const auto& [w, f] : windows) ids.push_back(w);
    return ids;
  }
  bool is_window(WindowId w) override { return find(w); }
  bool is_visible(WindowId w) override {
    calls.push_back("visible");
    return find(w) && find(w)->visible;
  }
  bool is_minimized(WindowId w) override { return find(w) && find(w)->minimized; }
  int title_length(WindowId w) override {
    calls.push_back("length");
    return find(w) ? static_cast<int>(find(w)->title.size()) : 0;
  }
  std::u16string title(WindowId w) override {
    calls.push_back("title");
    return find(w) ? find(w)->title : u"";
  }
  bool is_tool_window(WindowId w) override {
    calls.push_back("tool");
    return find(w) && find(w)->tool;
  }
  bool is_cloaked(WindowId w) override {
    calls.push_back("cloaked");
    return find(w) && find(w)->cloaked;
  }
  bool has_full_caption(WindowId w) override { return find(w) && find(w)->caption; }
  std::optional<RectI> window_rect(WindowId w) override { return find(w) ? find(w)->rect : std::nullopt; }
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  platform::ThreadProcess window_thread_process(WindowId) override { return {}; }
};

TEST(ListCaptureSources, MonitorsThenFilteredWindowsWithTheirLabels) {
  FakeDesktop desktop;
  desktop.monitor_records = {platform::MonitorRecord{{0, 0, 1920, 1080}, true},
                             platform::MonitorRecord{{1920, -200, 4480, 1240}, false},
                             std::nullopt};  // unreadable: 0x0, not primary
  FakeWindow editor{u"Editor"};
  FakeWindow hidden{u"Hidden"};
  hidden.visible = false;
  FakeWindow untitled{u""};
  FakeWindow tool{u"Palette"};
  tool.tool = true;
  FakeWindow cloaked{u"Other desktop"};
  cloaked.cloaked = true;
  FakeWindow minimized{u"Minimized"};
  minimized.minimized = true;
  // Windows 12 to 15 each fail one flag. 16 and 17 are dropped by their exact titles. 18 keeps a
  // suffix and 19 differs only in case, and both stay, so that title match is whole-string and
  // case-sensitive. Minimized window 20 is still listed.
  desktop.windows = {{11, editor},
                     {12, hidden},
                     {13, untitled},
                     {14, tool},
                     {15, cloaked},
                     {16, FakeWindow{u"Corvalumetrix"}},
                     {17, FakeWindow{u"Program Manager"}},
                     {18, FakeWindow{u"Corvalumetrix - notas"}},
                     {19, FakeWindow{u"program manager"}},
                     {20, minimized}};

  const std::vector<CaptureSourceItem> expected = {
      {CaptureSource{CaptureSource::Monitor{0}}, "🖥 Tela 1 (1920x1080, principal)"},
      {CaptureSource{CaptureSource::Monitor{1}}, "🖥 Tela 2 (2560x1440)"},
      {CaptureSource{CaptureSource::Monitor{2}}, "🖥 Tela 3 (0x0)"},
      {CaptureSource{CaptureSource::Window{11}}, "🗔 Editor"},
      {CaptureSource{CaptureSource::Window{18}}, "🗔 Corvalumetrix - notas"},
      {CaptureSource{CaptureSource::Window{19}}, "🗔 program manager"},
      {CaptureSource{CaptureSource::Window{20}}, "🗔 Minimized"},
  };
  EXPECT_EQ(list_capture_sources(desktop), expected);
}

TEST(ListCaptureSources, FilterStopsAtTheFirstFailingRule) {
  struct Case {
    FakeWindow window;
    std::vector<std::string> calls;
  };
  FakeWindow invisible{u"x"};
  invisible.visible = false;
  FakeWindow tool{u"x"};
  tool.tool = true;
  FakeWindow cloaked{u"x"};
  cloaked.cloaked = true;
  // Each expected list ends at the query that fails. The title itself is read only after all four
  // rules pass.
  const Case cases[] = {
      {invisible, {"visible"}},
      {FakeWindow{u""}, {"visible", "length"}},
      {tool, {"visible", "length", "tool"}},
      {cloaked, {"visible", "length", "tool", "cloaked"}},
      {FakeWindow{u"x"}, {"visible", "length", "tool", "cloaked", "title"}},
  };
  for (const auto& c : cases) {
    // A fresh desktop per case keeps `calls` from carrying over between cases.
    FakeDesktop desktop;
    desktop.windows = {{1, c.window}};
    (void)capture_window_title(desktop, 1);
    EXPECT_EQ(desktop.calls, c.calls);
  }
}

TEST(CutWindowTitle, KeepsAtMost255Utf16UnitsAndReplacesACutSurrogatePair) {
  const std::u16string a255(255, u'a');
  // 258 ASCII units are cut to 255, which is 255 UTF-8 bytes. The accented, emoji title is below
  // the limit and comes back unchanged.
  EXPECT_EQ(cut_window_title(a255 + u"bcd"), std::string(255, 'a'));
  EXPECT_EQ(cut_window_title(u"Olá 🎮"), "Olá 🎮");
  // 254 units then a surrogate pair: the cut keeps only its high half, which becomes U+FFFD.
  const std::u16string with_pair = std::u16string(254, u'a') + u"🎮";
  EXPECT_EQ(cut_window_title(with_pair), std::string(254, 'a') + "\xEF\xBF\xBD");
  // An unpaired low surrogate in the middle is replaced too.
  EXPECT_EQ(cut_window_title(std::u16string(u"a") + char16_t(0xDC00) + u"b"),
            "a\xEF\xBF\xBD"
            "b");
}

// A window counts as fullscreen when it is visible, not minimized, has a rectangle and no full
// caption, and covers its own monitor. Being 8 px larger on each side still counts, but one row
// short does not. Hidden, minimized and rectless windows report monitor 0. An unreadable monitor
// (555) is still reported, with false.
TEST(WindowFullscreenMonitor, CoversTheNearestMonitorWithoutACaption) {
  FakeDesktop desktop;
  desktop.monitor_records = {platform::MonitorRecord{{0, 0, 1920, 1080}, true},
                             platform::MonitorRecord{{1920, 0, 3840, 1080}, false}};
  struct Case {
    const char* what;
    FakeWindow window;
    FullscreenMonitor expected;
  };
  auto w = [](RectI rect, bool caption, MonitorId monitor) {
    FakeWindow f{u"game"};
    f.rect = rect;
    f.caption = caption;
    f.monitor = monitor;
    return f;
  };
  FakeWindow hidden = w({0, 0, 1920, 1080}, false, 100);
  hidden.visible = false;
  FakeWindow minimized = w({0, 0, 1920, 1080}, false, 100);
  minimized.minimized = true;
  FakeWindow no_rect = w({0, 0, 1920, 1080}, false, 100);
  no_rect.rect = std::nullopt;
  const Case cases[] = {
      {"borderless, exact", w({0, 0, 1920, 1080}, false, 100), {true, 100}},
      {"borderless, larger", w({-8, -8, 1928, 1088}, false, 100), {true, 100}},
      {"maximized with caption", w({-8, -8, 1928, 1088}, true, 100), {false, 100}},
      {"borderless, smaller", w({0, 0, 1920, 1079}, false, 100), {false, 100}},
      {"second monitor", w({1920, 0, 3840, 1080}, false, 101), {true, 101}},
      {"spread over both, tested on the nearest", w({0, 0, 3840, 1080}, false, 101), {true, 101}},
      {"hidden", hidden, {false, 0}},
      {"minimized", minimized, {false, 0}},
      {"no rectangle", no_rect, {false, 0}},
      {"monitor unreadable", w({0, 0, 1920, 1080}, false, 555), {false, 555}},
  };
  for (const auto& c : cases) {
    // The desktop is shared across cases, so each case replaces the window list instead of
    // appending.
    desktop.windows = {{1, c.window}};
    EXPECT_EQ(window_fullscreen_monitor(desktop, 1), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace cvx::media
