// The capture tests compare captured pixels with the colour their window was given: each window of
// the process, whichever came before it, must show its own colour.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "media/windows/test_window.h"

namespace cvx::test {
namespace {

std::string colour_at_centre(const TestWindow& window) {
  RedrawWindow(window.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  TestWindow::pump();
  RECT client{};
  GetClientRect(window.hwnd(), &client);
  HDC dc = GetDC(window.hwnd());
  const COLORREF c = GetPixel(dc, client.right / 2, client.bottom / 2);
  ReleaseDC(window.hwnd(), dc);
  return fmt::format("{:02x}{:02x}{:02x}", GetRValue(c), GetGValue(c), GetBValue(c));
}

TEST(TestWindow, EachWindowShowsItsOwnColourWhileOthersComeAndGo) {
  {
    TestWindow first(L"primeira", WS_POPUP | WS_VISIBLE, 0, {40, 40, 200, 160}, RGB(0, 0, 255));
    ASSERT_TRUE(first.hwnd());
    EXPECT_EQ(colour_at_centre(first), "0000ff");
  }
  TestWindow second(L"segunda", WS_POPUP | WS_VISIBLE, 0, {40, 40, 200, 160}, RGB(255, 0, 0));
  ASSERT_TRUE(second.hwnd());
  EXPECT_EQ(colour_at_centre(second), "ff0000") << "after the first window closed";
  TestWindow third(L"terceira", WS_POPUP | WS_VISIBLE, 0, {240, 40, 400, 160}, RGB(0, 255, 0));
  ASSERT_TRUE(third.hwnd());
  EXPECT_EQ(colour_at_centre(third), "00ff00") << "beside the second";
  EXPECT_EQ(colour_at_centre(second), "ff0000") << "beside the third";
}

}  // namespace
}  // namespace cvx::test
