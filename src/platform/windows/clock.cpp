#include "platform/clock.h"

#include <windows.h>

#include <algorithm>

#include <timeapi.h>

#include "platform/windows/handle.h"

namespace cvx::platform {
namespace {

// Not declared by every SDK this builds with: a waitable timer that wakes at its due time
// instead of at the next 15.6 ms system tick (Windows 10 1803 and newer).
constexpr DWORD kCreateWaitableTimerHighResolution = 0x00000002;

// One high-resolution timer per thread, made on first use; none where the system has none.
HANDLE thread_timer() {
  thread_local windows::Handle timer(
      CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution, TIMER_ALL_ACCESS));
  return timer ? timer.get() : nullptr;
}

// Without that timer, the whole system's tick becomes 1 ms for as long as the program runs.
void raise_timer_resolution_once() {
  static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)raised;
}

}  // namespace

void SteadyClock::sleep_for(Clock::duration duration) {
  if (duration <= Clock::duration::zero()) return;
  const auto end = Clock::now() + duration;
  if (HANDLE timer = thread_timer()) {
    // A negative due time is relative, in 100 ns units.
    const auto units =
        std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(duration);
    LARGE_INTEGER due;
    due.QuadPart = -std::max<long long>(units.count(), 1);
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
      // The timer may fire a little before the steady clock says the time is up.
      while (Clock::now() < end) SwitchToThread();
      return;
    }
  }
  raise_timer_resolution_once();
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    Sleep(static_cast<DWORD>(std::max<long long>(left.count(), 1)));
  }
}

}  // namespace cvx::platform
