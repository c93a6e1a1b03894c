// When the audio thread's frames go and the instants they carry.
#include "media/audio_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace cvx::media {
namespace {

using namespace std::chrono_literals;
using platform::Clock;

// Six hours from the clock's epoch leaves room for instants before the start, such as the -140 ms
// played instant below.
const Clock::time_point kStart{std::chrono::hours(6)};

// Samples of `ms` milliseconds of stereo sound, counting up from `first`.
std::vector<std::int16_t> sound(int ms, std::int16_t first = 1) {
  // 96 samples per millisecond is 48 kHz stereo. Counting up from 1 keeps every real sample
  // nonzero; 150 ms ends at 14400, well inside int16, so a zero can only be padding.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(ms) * 96);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

// One step of a case: at `at` after the start, a delivery of `ms` of sound (0: none) played from
// `played` after the start (none: the system gives no instant), then the frames taken.
struct Step {
  Clock::duration at;
  int ms = 0;
  // Empty means the system gave no played instant for the delivery.
  std::optional<Clock::duration> played;
};

// What came out: per frame, when it was taken, when its sound was played, and whether it holds
// zeros at its end (made up from what was queued).
struct Taken {
  Clock::duration at;
  Clock::duration captured;
  // Read from the frame's last sample, which sound() never makes zero.
  bool zeros_at_end;
  bool operator==(const Taken&) const = default;
};

std::string describe(const std::vector<Taken>& frames) {
  std::string out;
  for (const Taken& t : frames) {
    out += "(" + std::to_string(t.at / 1ms) + " " + std::to_string(t.captured / 1ms) +
           (t.zeros_at_end ? " zeros" : "") + ")";
  }
  return out;
}

// Replays the steps on one AudioFrames, taking frames after every step even when nothing was
// delivered. It records each frame's take time and played instant relative to the start.
std::vector<Taken> run(const std::vector<Step>& steps) {
  AudioFrames frames(kStart);
  std::vector<TimedPcmFrame> due;
  std::vector<Taken> out;
  for (const Step& step : steps) {
    const auto now = kStart + step.at;
    if (step.ms > 0) {
      std::optional<Clock::time_point> played;
      if (step.played) played = kStart + *step.played;
      frames.push(sound(step.ms), played, now);
    }
    frames.take(now, due);
    // take() fills `due` with only the frames due at this call.
    for (const auto& frame : due)
      out.push_back({step.at, frame.captured - kStart, frame.samples.back() == 0});
  }
  return out;
}

TEST(AudioFrames, FramesGoAsSoonAsTheyAreWholeAndSilenceKeepsAnEvenPace) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Taken> expected;
  };
  // In the wavering case, 7 ms and 24 ms are within 10 ms of the counted 10 ms and 20 ms, so the
  // count stands. At 70 ms, 52 ms lies 12 ms from the counted 40 ms, so it is taken as reported.
  // In the overflow case, 150 ms played from -140 ms keep only the newest 100 ms, which start at
  // -90 ms.
  const Case cases[] = {
      {"10 ms deliveries: a frame with every second one, stamped when its first sample played",
       {{10ms, 10, 0ms},
        {20ms, 10, 10ms},
        {30ms, 10, 20ms},
        {40ms, 10, 30ms},
        {50ms, 10, 40ms},
        {60ms, 10, 50ms}},
       {{20ms, 0ms, false}, {40ms, 20ms, false}, {60ms, 40ms, false}}},
      {"a burst goes at once, not 20 ms at a time behind the ones that follow",
       {{10ms, 50, -40ms}, {20ms, 10, 10ms}, {30ms, 10, 20ms}},
       {{10ms, -40ms, false}, {10ms, -20ms, false}, {20ms, 0ms, false}}},
      {"nothing delivered: a frame of zeros every 20 ms, on an even time line",
       {{10ms}, {20ms}, {30ms}, {40ms}, {70ms}},
       {{20ms, 0ms, true}, {40ms, 20ms, true}, {70ms, 40ms, true}}},
      {"a delivery up to 20 ms late completes its frame: nothing is made up",
       {{10ms, 20, -10ms}, {25ms}, {45ms}, {49ms, 20, 29ms}},
       {{10ms, -10ms, false}, {49ms, 29ms, false}}},
      {"when deliveries stop, what is left goes with zeros after, then zeros every 20 ms",
       {{10ms, 30, -20ms}, {49ms}, {50ms}, {60ms}, {70ms}},
       {{10ms, -20ms, false}, {50ms, 0ms, true}, {70ms, 20ms, true}}},
      {"after a gap, the sound is stamped when it played again",
       {{10ms, 20, -10ms}, {50ms}, {70ms}, {95ms, 20, 75ms}},
       {{10ms, -10ms, false}, {50ms, 10ms, true}, {70ms, 30ms, true}, {95ms, 75ms, false}}},
      {"more than the queue holds: the newest 100 ms, stamped where they played",
       {{10ms, 150, -140ms}},
       {{10ms, -90ms, false},
        {10ms, -70ms, false},
        {10ms, -50ms, false},
        {10ms, -30ms, false},
        {10ms, -10ms, false}}},
      {"without the system's instant, a delivery's last sample counts as played when it came",
       {{10ms, 30}, {50ms}, {75ms, 10}},
       {{10ms, -20ms, false}, {50ms, 0ms, true}, {75ms, 65ms, true}}},
      {"instants that waver by 10 ms at most: the samples are counted on; further: taken as they come",
       {{10ms, 10, 0ms}, {20ms, 10, 7ms}, {30ms, 10, 24ms}, {40ms, 10, 30ms}, {70ms, 20, 52ms}},
       {{20ms, 0ms, false}, {40ms, 20ms, false}, {70ms, 52ms, false}}},
  };
  for (const Case& c : cases) {
    const auto taken = run(c.steps);
    EXPECT_EQ(taken, c.expected) << c.name << "\n  got " << describe(taken) << "\n  not "
                                 << describe(c.expected);
  }
}

TEST(AudioFrames, AFrameHoldsTheQueuedSamplesInOrderThenZeros) {
  AudioFrames frames(kStart);
  std::vector<TimedPcmFrame> due;
  const auto samples = sound(30);
  // 30 ms is 2880 samples. Taking at 30 ms yields one frame of the first 1920 and leaves 960
  // queued.
  frames.push(samples, kStart, kStart + 30ms);
  frames.take(kStart + 30ms, due);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_TRUE(std::equal(due[0].samples.begin(), due[0].samples.end(), samples.begin()));
  frames.push_silence(480, std::nullopt, kStart + 40ms);
  // The frame holds the 960 leftover samples, and everything after them is zero.
  frames.take(kStart + 80ms, due);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_TRUE(std::equal(samples.begin() + 1920, samples.end(), due[0].samples.begin()));
  EXPECT_TRUE(
      std::all_of(due[0].samples.begin() + 960, due[0].samples.end(), [](std::int16_t s) { return s == 0; }));
  // The frame used up both the leftover samples and the queued silence.
  EXPECT_EQ(frames.queued_samples(), 0u);
}

}  // namespace
}  // namespace cvx::media
