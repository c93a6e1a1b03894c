/*
 * Maps capture instants onto pipeline running time through one shared start point, then turns
 * running times into per-track stamps by one of three timing rules.
 */
#include "rtc/sample_times.h"

#include <algorithm>

namespace cvx::rtc {

std::optional<std::chrono::nanoseconds> RunningClock::running_time(
    std::chrono::steady_clock::time_point instant,
    const std::function<std::optional<std::chrono::nanoseconds>()>& running_now) {
  std::chrono::steady_clock::time_point start;
  {
    std::lock_guard lock(mutex_);
    if (!start_) {
      const auto running = running_now();
      if (!running) return std::nullopt;
      // The start is fixed once, from the first reading that succeeds; a failed reading leaves it
      // unset for the next call.
      start_ = std::chrono::steady_clock::now() - *running;
    }
    start = *start_;
  }
  // Captured before the pipeline started: stamped at its start.
  return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(instant - start),
                  std::chrono::nanoseconds::zero());
}

std::optional<std::chrono::nanoseconds> SampleTimes::next(std::chrono::nanoseconds at,
                                                          std::chrono::nanoseconds duration) {
  std::chrono::nanoseconds stamp = at;
  if (previous_) {
    // A zero or tiny previous duration still advances the line by kMinStep.
    const auto following = *previous_ + std::max(previous_duration_, kMinStep);
    switch (timing_) {
      case SampleTiming::Instants:
        stamp = std::max(at, *previous_ + kMinStep);
        break;
      case SampleTiming::Durations:
        stamp = following;
        break;
      case SampleTiming::Steady:
        if (following - at > kMostLate) return std::nullopt;
        // With previous 100 ms and duration 20 ms, following is 120 ms: an instant of 85 ms is 35
        // ms late and is left out; 130 ms keeps 120; 140 ms is 20 ms early and moves up to 140.
        stamp = at - following > kMostEarly ? at : following;
        break;
    }
  }
  previous_ = stamp;
  previous_duration_ = duration;
  return stamp;
}

}  // namespace cvx::rtc
