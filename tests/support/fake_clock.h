#pragma once

#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace cvx::test {

// A clock that only moves when told to: sleep_for advances it at once (and is recorded), so
// loops paced by the clock run instantly and deterministically.
class FakeClock final : public platform::IClock {
 public:
  explicit FakeClock(platform::Clock::time_point start = platform::Clock::time_point{} +
                                                         std::chrono::hours(1))
      : now_(start) {}

  platform::Clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void sleep_for(platform::Clock::duration duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    if (duration > platform::Clock::duration::zero()) now_ += duration;
  }

  void advance(platform::Clock::duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }

  std::vector<platform::Clock::duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  platform::Clock::time_point now_;
  std::vector<platform::Clock::duration> sleeps_;
};

}  // namespace cvx::test
