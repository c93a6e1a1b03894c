#pragma once

#include <chrono>

namespace cvx::platform {

using Clock = std::chrono::steady_clock;

// Time source for every loop that paces, waits or measures, so those loops run under a fake
// clock in tests.
struct IClock {
  virtual Clock::time_point now() = 0;
  virtual void sleep_for(Clock::duration duration) = 0;
  virtual ~IClock() = default;
};

// The real clock: monotonic, and sleeping really sleeps.
class SteadyClock final : public IClock {
 public:
  Clock::time_point now() override;
  // Sleeps at least `duration`, to the system's finest step (a 1 ms sleep lasts about 1 ms).
  void sleep_for(Clock::duration duration) override;

  // One shared instance; it holds no state.
  static SteadyClock& instance();
};

}  // namespace cvx::platform
