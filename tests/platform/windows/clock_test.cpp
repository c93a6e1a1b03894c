#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace cvx::platform {
namespace {

using namespace std::chrono_literals;

// The frame loop's pacing sleeps 1–2 ms at a time; with the system's default 15.6 ms tick, a
// 60 fps stream would advance in 15.6 ms steps, and every sleep after the first would last a
// whole tick. A sleep never ends early, and with a finer timer a quarter of them end well before
// the next default tick even on a busy machine, whose late wake-ups can be most of the rest.
TEST(Clock, ShortSleepsLastAboutAsLongAsAsked) {
  auto& clock = SteadyClock::instance();
  for (const auto asked : {1ms, 2ms}) {
    std::vector<Clock::duration> slept;
    for (int i = 0; i < 40; ++i) {
      const auto start = clock.now();
      clock.sleep_for(asked);
      slept.push_back(clock.now() - start);
    }
    std::sort(slept.begin(), slept.end());
    EXPECT_GE(slept.front(), asked);
    const auto quartile = slept[slept.size() / 4];
    EXPECT_LT(quartile, asked + 10ms) << std::chrono::duration<double, std::milli>(quartile).count() << " ms";
  }
  const auto start = clock.now();
  clock.sleep_for(-5ms);
  clock.sleep_for(0ms);
  EXPECT_LT(clock.now() - start, 1s);
}

}  // namespace
}  // namespace cvx::platform
