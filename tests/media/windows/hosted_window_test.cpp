// The sound choice's question about a Store app's frame window, on real windows: the frame is this
// process's, its core window another process's, as with the system's frame host and the app it
// hosts (a window needs Wine's X display).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/process_snapshot.h"
#include "platform/scoped_env.h"

namespace cvx::platform {
namespace {

// Names the frame, by its handle in decimal, to the process that puts its core window into it.
constexpr const char* kRole = "CVX_HOSTED_WINDOW_FRAME";
constexpr const wchar_t* kCoreWindowClass = L"Windows.UI.Core.CoreWindow";

std::uint64_t handle(HWND window) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

void register_class(const wchar_t* name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  RegisterClassExW(&window_class);
}

// Handles what the system queued for this thread's windows, for up to `limit`, until `done`.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The other process: makes a window of the core window's class, puts it into the frame and answers
// its messages until the frame is gone; it ends before any test runs (so the test list holds no
// entry that only another process may run).
const bool kHostedAsTheOtherProcess = [] {
  const std::optional<std::string> frame_text = environment_variable(kRole);
  if (!frame_text) return false;
  const auto frame = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(*frame_text)));
  register_class(kCoreWindowClass);
  HWND core = CreateWindowExW(0, kCoreWindowClass, L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (core == nullptr) ExitProcess(2);
  SetWindowLongPtrW(core, GWL_STYLE, WS_CHILD);
  if (SetParent(core, frame) == nullptr) ExitProcess(3);
  ExitProcess(pump_until([&] { return !IsWindow(frame); }, std::chrono::seconds(60)) ? 0 : 4);
}();

// A frame window's hosted app is the process of its child of the core window's class, not the
// frame's own; a window without such a child hosts none.
TEST(HostedWindow, AFramesAppIsTheProcessOfItsCoreWindowChild) {
  EXPECT_EQ(hosted_window_process_id(0), 0u);
  register_class(L"CvxTestFrame");
  // Never shown.
  HWND frame = CreateWindowExW(0, L"CvxTestFrame", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(frame, nullptr) << GetLastError();
  EXPECT_EQ(hosted_window_process_id(handle(frame)), 0u);

  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(own, length) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION app{};
  {
    test::ScopedEnv role(kRole, std::to_string(handle(frame)));
    ASSERT_TRUE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &app))
        << GetLastError();
  }
  CloseHandle(app.hThread);
  // This thread answers the frame's messages while the other process puts its window in.
  const bool hosted = pump_until(
      [&] {
        return FindWindowExW(frame, nullptr, kCoreWindowClass, nullptr) != nullptr ||
               WaitForSingleObject(app.hProcess, 0) == WAIT_OBJECT_0;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(hosted);
  EXPECT_NE(app.dwProcessId, GetCurrentProcessId());
  EXPECT_EQ(hosted_window_process_id(handle(frame)), app.dwProcessId);

  DestroyWindow(frame);
  EXPECT_EQ(WaitForSingleObject(app.hProcess, 30000), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(app.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 0u) << "2: no core window, 3: SetParent failed, 4: the frame stayed";
  TerminateProcess(app.hProcess, 1);  // when it never ended
  CloseHandle(app.hProcess);
}

}  // namespace
}  // namespace cvx::platform
