#include "rtc/frame_duration.h"

#include <cmath>

namespace cvx::rtc {

std::optional<std::chrono::nanoseconds> frame_duration(std::uint32_t fps) {
  if (fps == 0) return std::nullopt;
  const double seconds = 1.0 / static_cast<double>(fps);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

}  // namespace cvx::rtc
