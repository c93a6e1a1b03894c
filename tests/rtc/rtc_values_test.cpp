// Pure values of the WebRTC side: ICE server conversion, frame durations, SSRCs, keyframe
// requests in compound RTCP, track ids in the SDP, candidate m-lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "rtc/frame_duration.h"
#include "rtc/ice_servers.h"
#include "rtc/keyframe_requests.h"
#include "rtc/peer_connection.h"
#include "rtc/sdp_track_ids.h"
#include "rtc/ssrc.h"
#include "signaling/messages.h"

namespace cvx::rtc {
namespace {

using signaling::IceServer;
using signaling::Urls;

IceServer one(std::string url, std::optional<std::string> user = {}, std::optional<std::string> cred = {}) {
  return IceServer{Urls{Urls::One{std::move(url)}}, std::move(user), std::move(cred)};
}
IceServer many(std::vector<std::string> urls, std::optional<std::string> user = {},
               std::optional<std::string> cred = {}) {
  return IceServer{Urls{Urls::Many{std::move(urls)}}, std::move(user), std::move(cred)};
}

TEST(IceUrls, UsableOnlyStunAndUdpTurn) {
  const struct {
    const char* url;
    bool usable;
  } cases[] = {
      {"stun:stun.example.org:3478", true},
      {"STUN:stun.example.org", true},
      {"stun:", true},
      {"stun", false},
      {"", false},
      {"turn:t.example.org:3478", true},
      {"turn:t.example.org:3478?transport=udp", true},
      {"turn:t.example.org:3478?transport=tcp", false},
      {"TURN:t.example.org:3478?Transport=TCP", false},
      {"turns:t.example.org:5349", false},
      {"stuns:s.example.org", false},
      {"http://stun.example.org", false},
      {" stun:x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_usable_ice_url(c.url), c.usable) << c.url;
}

TEST(IceUrls, RoomServersConvertInOrderDroppingUnusable) {
  const std::vector<IceServer> room = {
      one("stun:s.example.org:3478"),
      many({"turns:t.example.org:5349", "turn:t.example.org:3478?transport=tcp"}, "u", "p"),
      many({"turn:t.example.org:3478?transport=tcp", "turn:t.example.org:3478"}, "user", "secret"),
      one("STUN:Upper.Example.org"),
      many({}),
  };
  const std::vector<RtcIceServer> expected = {
      {{"stun:s.example.org:3478"}, "", ""},
      {{"turn:t.example.org:3478"}, "user", "secret"},
      {{"STUN:Upper.Example.org"}, "", ""},
  };
  EXPECT_EQ(collect_ice_servers(room), expected);
  EXPECT_TRUE(collect_ice_servers({}).empty());
}

TEST(IceUrls, WebrtcbinFormsUseFirstStunAndEveryTurnWithEncodedSecrets) {
  const struct {
    std::vector<RtcIceServer> servers;
    WebrtcbinIce expected;
  } cases[] = {
      {{}, {}},
      {{{{"stun:a.example.org:3478", "stun:b.example.org"}, "", ""}}, {"stun://a.example.org:3478", {}}},
      {{{{"STUN:a.example.org?x=1"}, "", ""}}, {"stun://a.example.org", {}}},
      {{{{"stun:"}, "", ""}}, {}},
      {{{{"turn:t.example.org:3478?transport=udp"}, "us er", "p@ss:w/rd%"},
        {{"stun:s.example.org:19302"}, "", ""},
        {{"turn:u.example.org"}, "", ""}},
       {"stun://s.example.org:19302",
        {"turn://us%20er:p%40ss%3Aw%2Frd%25@t.example.org:3478?transport=udp", "turn://:@u.example.org"}}},
      {{{{"turn:t.example.org?transport=tcp"}, "u", "p"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(to_webrtcbin_ice(c.servers), c.expected);
  EXPECT_EQ(percent_encode("aZ09-._~ é"), "aZ09-._~%20%C3%A9");
}

TEST(FrameDuration, RoundsToNearestNanosecond) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(frame_duration(60), nanoseconds(16'666'667));
  EXPECT_EQ(frame_duration(30), nanoseconds(33'333'333));
  EXPECT_EQ(frame_duration(24), nanoseconds(41'666'667));
  EXPECT_EQ(frame_duration(1), nanoseconds(1'000'000'000));
  EXPECT_EQ(frame_duration(0), std::nullopt);
}

TEST(Ssrc, KeyedHashGivesPairsOneApartAndNewValuesPerKey) {
  // SipHash-2-4 reference vectors (key 00..0f).
  const HashKey reference{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  EXPECT_EQ(siphash24(reference, ""), 0x726fdb47dd0e0e31ULL);
  std::string fifteen;
  for (char c = 0; c < 15; ++c) fifteen.push_back(c);
  EXPECT_EQ(siphash24(reference, fifteen), 0xa129ca6149be45e5ULL);

  std::set<std::uint32_t> seen;
  for (int i = 0; i < 50; ++i) {
    const SsrcPair pair = ssrcs_for("viewer-1", random_hash_key());
    EXPECT_EQ(static_cast<std::uint32_t>(pair.video + 1u), pair.audio);
    seen.insert(pair.video);
  }
  EXPECT_GT(seen.size(), 45u) << "the same id must get new SSRCs with new keys";
  EXPECT_EQ(ssrcs_for("a", reference).video, ssrcs_for("a", reference).video);
}

// RTCP packet builders.
std::vector<std::uint8_t> rtcp(std::uint8_t count_or_format, std::uint8_t type,
                               std::size_t words_after_header) {
  std::vector<std::uint8_t> p(4 + 4 * words_after_header, 0xAB);
  p[0] = static_cast<std::uint8_t>(0x80 | count_or_format);
  p[1] = type;
  p[2] = static_cast<std::uint8_t>(words_after_header >> 8);
  p[3] = static_cast<std::uint8_t>(words_after_header & 0xff);
  return p;
}
const auto kReceiverReport = rtcp(1, 201, 7);
const auto kPli = rtcp(1, 206, 2);
const auto kFir = rtcp(4, 206, 4);
const auto kNack = rtcp(1, 205, 3);
const auto kRemb = rtcp(15, 206, 5);
const auto kSdes = rtcp(1, 202, 3);

std::vector<std::uint8_t> compound(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeyframeRequests, CollectsOnlyPliAndFirOfOneCompound) {
  auto truncated = compound({kReceiverReport, kPli});
  truncated.insert(truncated.end(), kFir.begin(), kFir.end() - 4);
  const struct {
    const char* name;
    std::vector<std::uint8_t> compound;
    std::vector<std::vector<std::uint8_t>> expected;
  } cases[] = {
      {"rr+pli", compound({kReceiverReport, kPli}), {kPli}},
      {"pli+fir", compound({kReceiverReport, kSdes, kPli, kFir}), {kPli, kFir}},
      {"nack only", compound({kNack}), {}},
      {"rr only", compound({kReceiverReport, kSdes}), {}},
      {"remb is no request", compound({kReceiverReport, kRemb}), {}},
      {"truncated tail", truncated, {kPli}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_keyframe_requests(c.compound), c.expected) << c.name;
}

TEST(SdpTrackIds, TransceiverNamesBecomeTrackIds) {
  const std::string sdp =
      "v=0\r\n"
      "a=msid-semantic:WMS corvalumetrix\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
      "a=ssrc:11 msid:corvalumetrix webrtctransceiver7\r\n"
      "a=ssrc:11 cname:x\r\n"
      "a=msid:corvalumetrix webrtctransceiver7\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "a=msid:corvalumetrix webrtctransceiver8\r\n"
      "a=ssrc:12 msid:corvalumetrix webrtctransceiver8\r\n"
      "a=msid:other keep\r\n";
  const std::string expected =
      "v=0\r\n"
      "a=msid-semantic:WMS corvalumetrix\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
      "a=ssrc:11 msid:corvalumetrix video\r\n"
      "a=ssrc:11 cname:x\r\n"
      "a=msid:corvalumetrix video\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "a=msid:corvalumetrix audio\r\n"
      "a=ssrc:12 msid:corvalumetrix audio\r\n"
      "a=msid:other keep\r\n";
  EXPECT_EQ(sdp_to_send(sdp), expected);
  EXPECT_EQ(rewrite_track_ids("a=msid:s t\nm=x\na=msid:s t", "s", {"v"}), "a=msid:s t\nm=x\na=msid:s v");
}

TEST(RemoteCandidates, MLineFromIndexThenMid) {
  const struct {
    std::optional<std::string> mid;
    std::optional<std::uint16_t> index;
    unsigned expected;
  } cases[] = {
      {"1", 0, 0},
      {"0", 1, 1},
      {"1", std::nullopt, 1},
      {"0", std::nullopt, 0},
      {"video", std::nullopt, 0},
      {std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        candidate_mline_index({"candidate:1 1 udp 1 127.0.0.1 9 typ host", c.mid, c.index, std::nullopt}),
        c.expected);
  }
}

}  // namespace
}  // namespace cvx::rtc
