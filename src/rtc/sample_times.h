#pragma once

#include <chrono>
#include <optional>

namespace cvx::rtc {

// How a track's samples are stamped: on the time line of the samples' own instants (a viewer
// schedules each frame from its stamp, and stamps that drift from when the frames really came
// make it wait), or each the previous stamp plus the sample's duration.
enum class SampleTiming { Instants, Durations };

// The stamps of one track's samples on its pipeline's running time. The first sample is stamped
// with the running time at its write; a later one with an instant lies as far after the first as
// its instant does, one without an instant follows the previous stamp by that sample's duration.
// Stamps always rise by at least kMinStep, so no two samples share one.
class SampleTimes {
 public:
  static constexpr std::chrono::nanoseconds kMinStep = std::chrono::milliseconds(1);

  explicit SampleTimes(SampleTiming timing) : timing_(timing) {}

  // Whether a sample was stamped already: `running_now` is read only for the first one.
  bool started() const { return previous_.has_value(); }
  std::chrono::nanoseconds next(std::chrono::nanoseconds running_now,
                                std::optional<std::chrono::steady_clock::time_point> instant,
                                std::chrono::nanoseconds duration);

 private:
  SampleTiming timing_;
  std::optional<std::chrono::nanoseconds> previous_;
  std::chrono::nanoseconds previous_duration_{};
  // The running time that the first instant stands for.
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::chrono::nanoseconds>> anchor_;
};

}  // namespace cvx::rtc
