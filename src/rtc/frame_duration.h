#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace cvx::rtc {

// One frame at `fps`, rounded to the nearest nanosecond (60 → 16'666'667 ns); none for 0.
std::optional<std::chrono::nanoseconds> frame_duration(std::uint32_t fps);

}  // namespace cvx::rtc
