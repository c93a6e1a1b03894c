// The stamps a track gives its samples, from their instants on the connection's running time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "rtc/sample_times.h"

namespace cvx::rtc {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

struct WrittenSample {
  microseconds at;  // its instant as running time
  microseconds duration;
};

struct Case {
  const char* name;
  std::vector<WrittenSample> samples;
  std::vector<microseconds> by_instants;
  std::vector<microseconds> by_durations;
  std::vector<microseconds> steady;
};

constexpr microseconds kFrame60{16'667};
constexpr microseconds kPacket{20'000};
constexpr microseconds kStart{500'000};

// A sample left out.
constexpr microseconds kOut{-1};

std::vector<microseconds> stamps(SampleTiming timing, const std::vector<WrittenSample>& samples) {
  SampleTimes times(timing);
  std::vector<microseconds> out;
  for (const WrittenSample& s : samples) {
    const auto stamp = times.next(kStart + s.at, s.duration);
    out.push_back(stamp ? std::chrono::duration_cast<microseconds>(*stamp) - kStart : kOut);
  }
  return out;
}

TEST(SampleTimes, StampsFollowTheInstantsTheDurationsOrAnEvenLineHeldCloseToTheInstants) {
  const microseconds ms{1000};
  const Case cases[] = {
      {"every tick on time",
       {{0ms, kFrame60}, {kFrame60, kFrame60}, {2 * kFrame60, kFrame60}},
       {0ms, kFrame60, 2 * kFrame60},
       {0ms, kFrame60, 2 * kFrame60},
       {0ms, kFrame60, 2 * kFrame60}},
      {"a tick the capture missed",
       {{0ms, kFrame60}, {kFrame60, kFrame60}, {3 * kFrame60, kFrame60}, {4 * kFrame60, kFrame60}},
       {0ms, kFrame60, 3 * kFrame60, 4 * kFrame60},
       {0ms, kFrame60, 2 * kFrame60, 3 * kFrame60},
       {0ms, kFrame60, 3 * kFrame60, 4 * kFrame60}},
      {"frames that came late and together keep distinct rising stamps",
       {{0ms, kFrame60}, {40ms, kFrame60}, {40ms, kFrame60}, {39ms, kFrame60}},
       {0ms, 40ms, 41ms, 42ms},
       {0ms, kFrame60, 2 * kFrame60, 3 * kFrame60},
       {0ms, 40ms, 40ms + kFrame60, kOut}},
      {"sound whose packets came in a burst keeps its even line",
       {{0ms, kPacket}, {20ms, kPacket}, {25ms, kPacket}, {30ms, kPacket}, {80ms, kPacket}},
       {0ms, 20ms, 25ms, 30ms, 80ms},
       {0ms, 20ms, 40ms, 60ms, 80ms},
       {0ms, 20ms, 40ms, 60ms, 80ms}},
      {"after a gap in the sound its line moves up to the instants",
       {{0ms, kPacket}, {20ms, kPacket}, {40ms, kPacket}, {160ms, kPacket}, {180ms, kPacket}},
       {0ms, 20ms, 40ms, 160ms, 180ms},
       {0ms, 20ms, 40ms, 60ms, 80ms},
       {0ms, 20ms, 40ms, 160ms, 180ms}},
      {"sound off for a second and on again goes on from when it came back",
       {{0ms, kPacket}, {20ms, kPacket}, {1040ms, kPacket}, {1060ms, kPacket}},
       {0ms, 20ms, 1040ms, 1060ms},
       {0ms, 20ms, 40ms, 60ms},
       {0ms, 20ms, 1040ms, 1060ms}},
      {"sound whose instants run ahead of its line is moved up once more than 15 ms ahead",
       {{0ms, kPacket}, {30ms, kPacket}, {60ms, kPacket}, {90ms, kPacket}},
       {0ms, 30ms, 60ms, 90ms},
       {0ms, 20ms, 40ms, 60ms},
       {0ms, 20ms, 60ms, 80ms}},
      {"sound whose line runs more than 30 ms ahead of its instants leaves a packet out",
       {{0ms, kPacket}, {10ms, kPacket}, {20ms, kPacket}, {25ms, kPacket}, {45ms, kPacket}},
       {0ms, 10ms, 20ms, 25ms, 45ms},
       {0ms, 20ms, 40ms, 60ms, 80ms},
       {0ms, 20ms, 40ms, kOut, 60ms}},
      {"a source switch, the old and the new capture's packets side by side, never goes back",
       {{0ms, kPacket}, {20ms, kPacket}, {15ms, kPacket}, {40ms, kPacket}, {35ms, kPacket}, {55ms, kPacket}},
       {0ms, 20ms, 21ms, 40ms, 41ms, 55ms},
       {0ms, 20ms, 40ms, 60ms, 80ms, 100ms},
       {0ms, 20ms, 40ms, 60ms, kOut, 80ms}},
      {"a duration below the least step still makes the stamps rise",
       {{0ms, microseconds(0)}, {0ms, 10 * ms}, {0ms, 10 * ms}},
       {0ms, 1ms, 2ms},
       {0ms, 1ms, 11ms},
       {0ms, 1ms, 11ms}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stamps(SampleTiming::Instants, c.samples), c.by_instants) << c.name;
    EXPECT_EQ(stamps(SampleTiming::Durations, c.samples), c.by_durations) << c.name;
    EXPECT_EQ(stamps(SampleTiming::Steady, c.samples), c.steady) << c.name;
  }
}

TEST(RunningClock, OneTimeLineForBothTracksFixedByTheFirstSample) {
  RunningClock clock;
  const auto now = std::chrono::steady_clock::now();
  // No running time yet (a pipeline without a clock): nothing, and nothing fixed.
  EXPECT_EQ(clock.running_time(now, [] { return std::nullopt; }), std::nullopt);

  int reads = 0;
  const auto first = clock.running_time(now + 500ms, [&]() -> std::optional<std::chrono::nanoseconds> {
    ++reads;
    return 1s;
  });
  ASSERT_TRUE(first);
  // The running time was 1 s when it was read, a moment after `now`.
  EXPECT_GT(*first, 1s);
  EXPECT_LE(*first, 1s + 500ms);
  // Later instants, of either track, lie as far from it as they do from each other.
  auto unread = [&]() -> std::optional<std::chrono::nanoseconds> {
    ++reads;
    return 7s;
  };
  EXPECT_EQ(clock.running_time(now + 530ms, unread), *first + 30ms);
  EXPECT_EQ(clock.running_time(now + 480ms, unread), *first - 20ms);
  EXPECT_EQ(reads, 1);
  // An instant before the pipeline started is stamped at its start.
  EXPECT_EQ(clock.running_time(now - 1h, unread), std::chrono::nanoseconds::zero());
}

}  // namespace
}  // namespace cvx::rtc
