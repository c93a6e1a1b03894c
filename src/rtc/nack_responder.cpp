#include "rtc/nack_responder.h"

#include "rtc/rtcp_packets.h"

namespace cvx::rtc {
namespace {
constexpr std::uint8_t kFormatGenericNack = 1;
constexpr std::size_t kFeedbackHeader = 12;  // header, sender SSRC, media SSRC

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}
}  // namespace

std::vector<std::uint16_t> collect_nacked_sequence_numbers(std::span<const std::uint8_t> compound,
                                                           std::uint32_t media_ssrc) {
  std::vector<std::uint16_t> out;
  for (const RtcpPacketView& packet : split_rtcp_compound(compound)) {
    if (packet.type != kTransportFeedback || packet.format != kFormatGenericNack) continue;
    std::size_t size = packet.bytes.size();
    if (packet.padded) {
      const std::size_t padding = packet.bytes.back();
      size = padding <= size ? size - padding : 0;
    }
    if (size < kFeedbackHeader || read_u32(packet.bytes, 8) != media_ssrc) continue;
    for (std::size_t at = kFeedbackHeader; at + 4 <= size; at += 4) {
      const auto id = static_cast<std::uint16_t>(packet.bytes[at] << 8 | packet.bytes[at + 1]);
      const auto mask = static_cast<std::uint16_t>(packet.bytes[at + 2] << 8 | packet.bytes[at + 3]);
      out.push_back(id);
      for (int bit = 0; bit < 16; ++bit) {
        if (mask & (1u << bit)) out.push_back(static_cast<std::uint16_t>(id + bit + 1));
      }
    }
  }
  return out;
}

}  // namespace cvx::rtc
