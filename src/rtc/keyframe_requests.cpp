#include "rtc/keyframe_requests.h"

#include "rtc/rtcp_packets.h"

namespace cvx::rtc {
namespace {
constexpr std::uint8_t kFormatPli = 1;
constexpr std::uint8_t kFormatFir = 4;
}  // namespace

std::vector<RtcpPacket> collect_keyframe_requests(std::span<const std::uint8_t> compound) {
  std::vector<RtcpPacket> out;
  for (const RtcpPacketView& packet : split_rtcp_compound(compound)) {
    if (packet.type == kPayloadSpecificFeedback &&
        (packet.format == kFormatPli || packet.format == kFormatFir)) {
      out.emplace_back(packet.bytes.begin(), packet.bytes.end());
    }
  }
  return out;
}

}  // namespace cvx::rtc
