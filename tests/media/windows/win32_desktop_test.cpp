// The picker's sources and the fullscreen test on the system's own monitors and windows.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/utf8.h"
#include "media/capture_sources.h"
#include "media/device.h"
#include "media/windows/test_window.h"
#include "platform/video_platform.h"
#include "platform/windows/d3d_device.h"
#include "platform/windows/wide_text.h"

namespace cvx::media {
namespace {

// Opens the desktop port of the system's video platform. A failure is recorded as a non-fatal test
// failure and yields nullptr, so each caller must still ASSERT before dereferencing.
std::unique_ptr<platform::IDesktop> open_desktop() {
  auto desktop = platform::system_video_platform().open_desktop();
  EXPECT_TRUE(desktop);
  return desktop ? std::move(*desktop) : nullptr;
}

// True when any listed item is a window source with this handle; monitor items are skipped because
// get_if returns null for them.
bool offers(const std::vector<CaptureSourceItem>& items, std::uint64_t window) {
  return std::any_of(items.begin(), items.end(), [&](const CaptureSourceItem& i) {
    const auto* w = std::get_if<CaptureSource::Window>(&i.source.value);
    return w && w->handle == window;
  });
}

// A monitor's name is its DXGI output's DeviceName ("\\.\DISPLAY1"), and finds its handle again.
TEST(WindowsDesktop, EachMonitorIsNamedAsItsOutputAndFoundByThatName) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop);
  const auto monitors = desktop->monitors();
  ASSERT_FALSE(monitors.empty());
  for (const auto monitor : monitors) {
    const auto name = monitor_name(*desktop, monitor);
    ASSERT_TRUE(name);
    EXPECT_EQ(find_monitor(*desktop, *name), monitor) << *name;
    auto output = adapter_for_monitor(platform::system_video_platform().gpu(), monitor);
    ASSERT_TRUE(output) << output.error().with_causes();
    DXGI_OUTPUT_DESC desc{};
    // The output is reached through the concrete Windows output type; dynamic_cast on a reference
    // throws std::bad_cast if it is any other type.
    ASSERT_TRUE(
        SUCCEEDED(dynamic_cast<platform::windows::DxgiOutput&>(*output->output).get()->GetDesc(&desc)));
    // DeviceName is a wide string, converted to UTF-8 before comparing with the name the desktop
    // port reported.
    EXPECT_EQ(platform::windows::utf8_from_wide(desc.DeviceName), *name);
  }
  // A display name that no attached monitor has must give an empty result, not some other monitor.
  EXPECT_FALSE(find_monitor(*desktop, R"(\\.\DISPLAY99)"));
}

TEST(WindowsDesktop, ListsMonitorsFirstThenOrdinaryWindowsByTitle) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop);
  // The windows stay alive until the test ends and cover each filter. Only `shown`, visible,
  // titled and not a tool window, is expected in the list; the tool window, the invisible one, the
  // untitled one and `product` must all be left out.
  test::TestWindow shown(L"Planilha — Não salva", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {10, 10, 300, 200});
  test::TestWindow tool(L"paleta", WS_OVERLAPPEDWINDOW | WS_VISIBLE, WS_EX_TOOLWINDOW, {20, 20, 200, 100});
  test::TestWindow hidden(L"escondida", WS_OVERLAPPEDWINDOW, 0, {30, 30, 200, 100});
  test::TestWindow untitled(L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {40, 40, 200, 100});
  test::TestWindow product(L"Corvalumetrix", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {50, 50, 200, 100});
  // The list is taken only after every test window exists, so it reflects them.
  const auto items = list_capture_sources(*desktop);

  const auto monitors = desktop->monitors();
  ASSERT_FALSE(monitors.empty());
  // Monitors come first, so there is at least one item per monitor. Item i must be monitor index
  // i, labelled with its 1-based number; index 0 carries 1.
  ASSERT_GE(items.size(), monitors.size());
  MONITORINFO primary{};
  primary.cbSize = sizeof primary;
  // On Windows the primary monitor has its origin at (0, 0), so this picks it; cbSize had to be
  // set first or the call fails.
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary));
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    EXPECT_EQ(std::get<CaptureSource::Monitor>(items[i].source.value).index, i);
    EXPECT_TRUE(items[i].label.starts_with(fmt::format("🖥 Tela {} (", i + 1))) << items[i].label;
  }
  // The primary monitor, whichever it is, is marked with its size.
  const auto label = fmt::format("({}x{}, principal)", primary.rcMonitor.right - primary.rcMonitor.left,
                                 primary.rcMonitor.bottom - primary.rcMonitor.top);
  // Only the monitor items are searched. Exactly one must end with the primary's size, e.g.
  // "(1920x1080, principal)" for a 1920 by 1080 primary.
  EXPECT_EQ(std::count_if(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(monitors.size()),
                          [&](const CaptureSourceItem& i) { return i.label.ends_with(label); }),
            1);

  ASSERT_TRUE(offers(items, shown.id()));
  // Same match as offers(), but keeping the iterator; the ASSERT above makes sure it is not end().
  const auto it = std::find_if(items.begin(), items.end(), [&](const CaptureSourceItem& i) {
    const auto* w = std::get_if<CaptureSource::Window>(&i.source.value);
    return w && w->handle == shown.id();
  });
  // A window's label is its title behind a prefix, with the non-ASCII characters passed through
  // unchanged.
  EXPECT_EQ(it->label, "🗔 Planilha — Não salva");
  EXPECT_FALSE(offers(items, tool.id()));
  EXPECT_FALSE(offers(items, hidden.id()));
  EXPECT_FALSE(offers(items, untitled.id()));
  EXPECT_FALSE(offers(items, product.id()));
  // DWM's cloaked attribute is asked for every window; a system without it (Wine) leaves the
  // windows in.
  EXPECT_FALSE(desktop->is_cloaked(shown.id()));
}

TEST(WindowsDesktop, ACaptionlessWindowCoveringItsMonitorIsFullscreenOnIt) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop);
  // The primary monitor; rcMonitor is its full area in virtual-screen coordinates.
  const HMONITOR monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
  const RECT whole = info.rcMonitor;
  // Five pixels past each edge: overlap beyond the monitor still counts as covering it.
  const RECT larger{whole.left - 5, whole.top - 5, whole.right + 5, whole.bottom + 5};
  struct Case {
    const wchar_t* title;
    DWORD style;
    RECT rect;
    bool fullscreen;
  };
  // Only a captionless, visible window covering the whole monitor counts. A caption, one missing
  // column or lacking WS_VISIBLE each makes the answer false.
  const Case cases[] = {
      {L"borderless", WS_POPUP | WS_VISIBLE, whole, true},
      {L"larger than its monitor", WS_POPUP | WS_VISIBLE, larger, true},
      {L"with a caption", WS_OVERLAPPEDWINDOW | WS_VISIBLE, larger, false},
      {L"smaller", WS_POPUP | WS_VISIBLE, {whole.left, whole.top, whole.right - 1, whole.bottom}, false},
      {L"hidden", WS_POPUP, whole, false},
  };
  for (const auto& c : cases) {
    // The title is converted to UTF-8 for the trace; the cast relies on wchar_t being 16 bits on
    // Windows.
    SCOPED_TRACE(core::utf16_to_utf8(reinterpret_cast<const char16_t*>(c.title)));
    test::TestWindow window(c.title, c.style, 0, c.rect);
    ASSERT_TRUE(window.hwnd());
    const auto found = window_fullscreen_monitor(*desktop, window.id());
    EXPECT_EQ(found.fullscreen, c.fullscreen);
    // The monitor is checked only for visible windows, including the captioned and the smaller
    // ones; for the hidden case only the fullscreen flag is asserted.
    if (c.style & WS_VISIBLE) {
      // MonitorId is compared with the HMONITOR's pointer value.
      EXPECT_EQ(found.monitor, reinterpret_cast<platform::MonitorId>(monitor));
    }
  }
  // After DestroyWindow the id is stale. The desktop must report it as no window, and its owning
  // process as pid 0.
  test::TestWindow window(L"gone", WS_POPUP | WS_VISIBLE, 0, whole);
  const auto id = window.id();
  DestroyWindow(window.hwnd());
  EXPECT_FALSE(desktop->is_window(id));
  EXPECT_EQ(desktop->window_thread_process(id).pid, 0u);
}

}  // namespace
}  // namespace cvx::media
