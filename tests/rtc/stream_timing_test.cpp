// What a viewer is asked to hold the picture for, and how the extension writes it.
#include "rtc/stream_timing.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>

namespace cvx::rtc {
namespace {

using namespace std::chrono_literals;

TEST(PlayoutDelay, WrittenAsTwelveBitsEachInTensOfMilliseconds) {
  struct Case {
    PlayoutDelay delay;
    std::array<std::uint8_t, 3> bytes;
  };
  const Case cases[] = {
      {{0, 0}, {0x00, 0x00, 0x00}},         {{70, 200}, {0x00, 0x70, 0x14}},
      {{10, 10}, {0x00, 0x10, 0x01}},       {{79, 209}, {0x00, 0x70, 0x14}},    // whole tens only
      {{40950, 40950}, {0xFF, 0xFF, 0xFF}}, {{60000, 50}, {0xFF, 0xF0, 0x05}},  // at most 4095 tens
  };
  for (const Case& c : cases) {
    EXPECT_EQ(playout_delay_bytes(c.delay), c.bytes) << c.delay.min_ms << "-" << c.delay.max_ms;
  }
}

TEST(PlayoutDelay, TheDelayWithSoundWhileASoundSampleWentInTheLastHalfSecond) {
  const PlayoutDelays delays{{70, 200}, {0, 0}};
  const std::chrono::steady_clock::time_point now{std::chrono::hours(2)};
  struct Case {
    std::optional<std::chrono::steady_clock::duration> sound_ago;
    PlayoutDelay expected;
  };
  const Case cases[] = {{std::nullopt, {0, 0}}, {0ms, {70, 200}}, {499ms, {70, 200}},
                        {500ms, {70, 200}},     {501ms, {0, 0}},  {10s, {0, 0}}};
  for (const Case& c : cases) {
    std::optional<std::chrono::steady_clock::time_point> last;
    if (c.sound_ago) last = now - *c.sound_ago;
    EXPECT_EQ(current_playout_delay(delays, last, now), c.expected)
        << (c.sound_ago ? std::chrono::duration_cast<std::chrono::milliseconds>(*c.sound_ago).count() : -1);
  }
}

}  // namespace
}  // namespace cvx::rtc
