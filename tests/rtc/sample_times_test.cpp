// The stamps a track gives its samples: on the samples' own time line, or nominal durations.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "rtc/sample_times.h"

namespace cvx::rtc {
namespace {

using std::chrono::microseconds;

struct WrittenSample {
  std::optional<microseconds> instant;  // after an arbitrary origin; none: the writer knows none
  microseconds duration;
};

struct Case {
  const char* name;
  std::vector<WrittenSample> samples;
  std::vector<microseconds> by_instants;   // stamps with SampleTiming::Instants
  std::vector<microseconds> by_durations;  // stamps with SampleTiming::Durations
};

constexpr microseconds kFrame60{16'667};
constexpr microseconds kFrame30{33'333};
// The pipeline's running time when the first sample is written.
constexpr microseconds kStart{500'000};

std::vector<microseconds> stamps(SampleTiming timing, const std::vector<WrittenSample>& samples) {
  SampleTimes times(timing);
  const std::chrono::steady_clock::time_point origin{std::chrono::hours(5)};
  std::vector<microseconds> out;
  for (const WrittenSample& s : samples) {
    std::optional<std::chrono::steady_clock::time_point> instant;
    if (s.instant) instant = origin + *s.instant;
    const auto running_now = times.started() ? microseconds(123) : kStart;
    out.push_back(std::chrono::duration_cast<microseconds>(times.next(running_now, instant, s.duration)));
  }
  return out;
}

TEST(SampleTimes, StampsFollowTheSamplesInstantsOrTheirNominalDurations) {
  const microseconds ms{1000};
  const Case cases[] = {
      {"every tick on time",
       {{microseconds(0), kFrame60}, {kFrame60, kFrame60}, {2 * kFrame60, kFrame60}},
       {kStart, kStart + kFrame60, kStart + 2 * kFrame60},
       {kStart, kStart + kFrame60, kStart + 2 * kFrame60}},
      {"a tick the capture missed",
       {{microseconds(0), kFrame60},
        {kFrame60, kFrame60},
        {3 * kFrame60, kFrame60},
        {4 * kFrame60, kFrame60}},
       {kStart, kStart + kFrame60, kStart + 3 * kFrame60, kStart + 4 * kFrame60},
       {kStart, kStart + kFrame60, kStart + 2 * kFrame60, kStart + 3 * kFrame60}},
      {"a capture slower than its nominal rate",
       {{microseconds(0), kFrame30}, {35 * ms, kFrame30}, {70 * ms, kFrame30}, {105 * ms, kFrame30}},
       {kStart, kStart + 35 * ms, kStart + 70 * ms, kStart + 105 * ms},
       {kStart, kStart + kFrame30, kStart + 2 * kFrame30, kStart + 3 * kFrame30}},
      {"frames that came late and together keep distinct rising stamps",
       {{microseconds(0), kFrame60}, {40 * ms, kFrame60}, {40 * ms, kFrame60}, {39 * ms, kFrame60}},
       {kStart, kStart + 40 * ms, kStart + 41 * ms, kStart + 42 * ms},
       {kStart, kStart + kFrame60, kStart + 2 * kFrame60, kStart + 3 * kFrame60}},
      {"a pause in the frames is a pause in the stamps",
       {{microseconds(0), kFrame60}, {2000 * ms, kFrame60}},
       {kStart, kStart + 2000 * ms},
       {kStart, kStart + kFrame60}},
      {"samples without an instant follow their durations",
       {{std::nullopt, 20 * ms}, {std::nullopt, 20 * ms}, {std::nullopt, 10 * ms}, {std::nullopt, 20 * ms}},
       {kStart, kStart + 20 * ms, kStart + 40 * ms, kStart + 50 * ms},
       {kStart, kStart + 20 * ms, kStart + 40 * ms, kStart + 50 * ms}},
      {"the first instant after samples without one anchors the later ones",
       {{std::nullopt, kFrame60}, {100 * ms, kFrame60}, {130 * ms, kFrame60}},
       {kStart, kStart + kFrame60, kStart + kFrame60 + 30 * ms},
       {kStart, kStart + kFrame60, kStart + 2 * kFrame60}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stamps(SampleTiming::Instants, c.samples), c.by_instants) << c.name;
    EXPECT_EQ(stamps(SampleTiming::Durations, c.samples), c.by_durations) << c.name;
  }
}

TEST(SampleTimes, TheFirstStampIsTheRunningTimeAtItsWrite) {
  for (const auto timing : {SampleTiming::Instants, SampleTiming::Durations}) {
    SampleTimes times(timing);
    EXPECT_FALSE(times.started());
    EXPECT_EQ(times.next(std::chrono::milliseconds(7), std::chrono::steady_clock::now(), kFrame60),
              std::chrono::milliseconds(7));
    EXPECT_TRUE(times.started());
    SampleTimes early(timing);
    EXPECT_EQ(early.next(std::chrono::nanoseconds(-5), std::nullopt, kFrame60), std::chrono::nanoseconds(0))
        << "a clock read before the pipeline's base time";
  }
}

}  // namespace
}  // namespace cvx::rtc
