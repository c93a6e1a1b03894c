#include "rtc/keyframe_requests.h"

namespace cvx::rtc {
namespace {
constexpr std::uint8_t kPayloadSpecificFeedback = 206;
constexpr std::uint8_t kFormatPli = 1;
constexpr std::uint8_t kFormatFir = 4;
}  // namespace

std::vector<RtcpPacket> collect_keyframe_requests(std::span<const std::uint8_t> compound) {
  std::vector<RtcpPacket> out;
  std::size_t offset = 0;
  while (compound.size() - offset >= 4) {
    const std::uint8_t first = compound[offset];
    if ((first >> 6) != 2) break;
    const std::uint8_t type = compound[offset + 1];
    const std::size_t size =
        (static_cast<std::size_t>(compound[offset + 2]) << 8 | compound[offset + 3]) * 4 + 4;
    if (size > compound.size() - offset) break;
    const std::uint8_t format = first & 0x1f;
    if (type == kPayloadSpecificFeedback && (format == kFormatPli || format == kFormatFir)) {
      const auto packet = compound.subspan(offset, size);
      out.emplace_back(packet.begin(), packet.end());
    }
    offset += size;
  }
  return out;
}

}  // namespace cvx::rtc
