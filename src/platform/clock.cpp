/*
 * The real clock reads steady_clock through one shared, stateless instance.
 */
#include "platform/clock.h"

namespace cvx::platform {

Clock::time_point SteadyClock::now() {
  return Clock::now();
}

SteadyClock& SteadyClock::instance() {
  static SteadyClock clock;
  return clock;
}

}  // namespace cvx::platform
