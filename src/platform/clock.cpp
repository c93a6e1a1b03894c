#include "platform/clock.h"

#include <thread>

namespace cvx::platform {

Clock::time_point SteadyClock::now() {
  return Clock::now();
}

void SteadyClock::sleep_for(Clock::duration duration) {
  if (duration > Clock::duration::zero()) std::this_thread::sleep_for(duration);
}

SteadyClock& SteadyClock::instance() {
  static SteadyClock clock;
  return clock;
}

}  // namespace cvx::platform
