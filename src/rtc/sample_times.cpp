#include "rtc/sample_times.h"

#include <algorithm>

namespace cvx::rtc {

std::chrono::nanoseconds SampleTimes::next(std::chrono::nanoseconds running_now,
                                           std::optional<std::chrono::steady_clock::time_point> instant,
                                           std::chrono::nanoseconds duration) {
  const bool by_instant = timing_ == SampleTiming::Instants && instant.has_value();
  std::chrono::nanoseconds stamp;
  if (!previous_) {
    stamp = std::max(running_now, std::chrono::nanoseconds::zero());
  } else if (by_instant && anchor_) {
    stamp = std::max(anchor_->second + (*instant - anchor_->first), *previous_ + kMinStep);
  } else {
    stamp = *previous_ + std::max(previous_duration_, kMinStep);
  }
  // The first instant seen anchors the others, even after samples without one.
  if (by_instant && !anchor_) anchor_.emplace(*instant, stamp);
  previous_ = stamp;
  previous_duration_ = duration;
  return stamp;
}

}  // namespace cvx::rtc
