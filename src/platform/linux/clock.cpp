#include "platform/clock.h"

#include <thread>

namespace cvx::platform {

// nanosleep already wakes within tens of microseconds.
void SteadyClock::sleep_for(Clock::duration duration) {
  if (duration > Clock::duration::zero()) std::this_thread::sleep_for(duration);
}

}  // namespace cvx::platform
