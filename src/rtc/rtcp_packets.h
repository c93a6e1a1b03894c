#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace cvx::rtc {

// One packet of a compound RTCP packet: its type, its format (the count field), and its bytes
// from the header to the end of its length, padding included.
struct RtcpPacketView {
  std::uint8_t type = 0;
  std::uint8_t format = 0;
  bool padded = false;
  std::span<const std::uint8_t> bytes;
};

inline constexpr std::uint8_t kTransportFeedback = 205;
inline constexpr std::uint8_t kPayloadSpecificFeedback = 206;

// The packets of one compound RTCP packet, in order. Parsing stops at the first malformed packet;
// what came before it counts.
std::vector<RtcpPacketView> split_rtcp_compound(std::span<const std::uint8_t> compound);

}  // namespace cvx::rtc
