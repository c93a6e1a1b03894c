#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace cvx::rtc {

using RtcpPacket = std::vector<std::uint8_t>;

// Copies of the picture loss indications and full intra requests of one compound RTCP packet,
// in their order. Parsing stops at the first malformed packet; what came before it counts.
std::vector<RtcpPacket> collect_keyframe_requests(std::span<const std::uint8_t> compound);

}  // namespace cvx::rtc
