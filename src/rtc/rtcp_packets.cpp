/*
 * Walks a compound RTCP buffer header by header, returning views into the caller's bytes, which
 * must outlive them.
 */
#include "rtc/rtcp_packets.h"

namespace cvx::rtc {

std::vector<RtcpPacketView> split_rtcp_compound(std::span<const std::uint8_t> compound) {
  std::vector<RtcpPacketView> out;
  std::size_t offset = 0;
  while (compound.size() - offset >= 4) {
    const std::uint8_t first = compound[offset];
    if ((first >> 6) != 2) break;
    const std::size_t size =
        (static_cast<std::size_t>(compound[offset + 2]) << 8 | compound[offset + 3]) * 4 + 4;
    if (size > compound.size() - offset) break;
    out.push_back({compound[offset + 1], static_cast<std::uint8_t>(first & 0x1f), (first & 0x20) != 0,
                   compound.subspan(offset, size)});
    offset += size;
  }
  return out;
}

}  // namespace cvx::rtc
