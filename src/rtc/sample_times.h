#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace cvx::rtc {

// How a track stamps its samples, given each sample's instant on its pipeline's running time:
// - Instants: at the instant (a viewer schedules each frame by its stamp, and stamps that drift
//   from when the frames really came make it wait);
// - Durations: the previous stamp plus the previous sample's duration, from the first instant on;
// - Steady: as Durations, held close to the instants. Sound keeps an even time line, which its
//   viewer plays without concealing, and a viewer plays a sample with the pictures of its stamp:
//   a stamp more than kMostEarly before the sample's instant (after a gap: sound off and on, packets
//   that never came) moves up to the instant, and a sample whose instant lies more than kMostLate
//   before the line (a capture that runs faster than the clock, two captures overlapping at a
//   switch) is left out, so the sound is never played far from its picture.
enum class SampleTiming { Instants, Durations, Steady };

// The instants of one connection's samples on its pipeline's running time. Both tracks share it,
// so an instant is the same running time on either: the viewer lines the picture up with the
// sound by their stamps. The first sample fixes where the running time stands.
class RunningClock {
 public:
  // `running_now`: the pipeline's running time at this moment, read only until it gives one (a
  // pipeline without a clock has none); nothing until then.
  std::optional<std::chrono::nanoseconds> running_time(
      std::chrono::steady_clock::time_point instant,
      const std::function<std::optional<std::chrono::nanoseconds>()>& running_now);

 private:
  std::mutex mutex_;
  // The instant at which the running time was 0.
  std::optional<std::chrono::steady_clock::time_point> start_;
};

// The stamps of one track's samples. They always rise by at least kMinStep, so no two samples
// share one.
class SampleTimes {
 public:
  static constexpr std::chrono::nanoseconds kMinStep = std::chrono::milliseconds(1);
  static constexpr std::chrono::nanoseconds kMostEarly = std::chrono::milliseconds(15);
  static constexpr std::chrono::nanoseconds kMostLate = std::chrono::milliseconds(30);

  explicit SampleTimes(SampleTiming timing) : timing_(timing) {}

  // `at`: the sample's instant as running time. Nothing when the sample is left out.
  std::optional<std::chrono::nanoseconds> next(std::chrono::nanoseconds at,
                                               std::chrono::nanoseconds duration);

 private:
  SampleTiming timing_;
  std::optional<std::chrono::nanoseconds> previous_;
  std::chrono::nanoseconds previous_duration_{};
};

}  // namespace cvx::rtc
