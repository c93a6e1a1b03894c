// End to end: the hub publishing x264 video and Opus to headless Chromium viewers through the
// community server stand-in (direct mode and relay mode).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "browser_harness.h"
#include "rtc/connect_peer.h"
#include "rtc/media_writers.h"
#include "rtc/rtc_hub.h"
#include "rtc/signal_delivery.h"
#include "support/prerequisites.h"
#include "test_live.h"

namespace cvx::rtc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using signaling::ClientMessage;
using signaling::SignalData;
using testing::string_member;
using testing::uint_member;

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVX_REQUIRE_PREREQUISITE(testing::browser_tools_available(),
                             "node, tools/node_modules or chromium missing");
  }
};

void expect_decoded(testing::Viewers& viewers, int count, std::uint64_t frames) {
  for (int i = 0; i < count; ++i) {
    auto stats = viewers.last_stats(i);
    ASSERT_TRUE(stats) << "viewer " << i;
    EXPECT_GE(uint_member(*stats, "framesDecoded"), frames) << "viewer " << i;
    EXPECT_EQ(uint_member(*stats, "frameWidth"), 640u) << "viewer " << i;
    EXPECT_GT(uint_member(*stats, "audioPackets"), 0u) << "viewer " << i;
  }
}

void expect_offer_shape(const std::string& sdp) {
  EXPECT_NE(sdp.find("a=rtpmap:102 H264/90000\r\n"), std::string::npos);
  EXPECT_NE(sdp.find("a=rtpmap:111 OPUS/48000/2\r\n"), std::string::npos);
  EXPECT_NE(sdp.find("a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"),
            std::string::npos);
  EXPECT_NE(
      sdp.find("a=fmtp:111 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=128000\r\n"),
      std::string::npos);
  EXPECT_EQ(std::count(sdp.begin(), sdp.end(), '\n') - std::count(sdp.begin(), sdp.end(), '\r'), 0);
  EXPECT_NE(sdp.find(" msid:corvalumetrix video\r\n"), std::string::npos);
  EXPECT_NE(sdp.find(" msid:corvalumetrix audio\r\n"), std::string::npos);
  EXPECT_EQ(sdp.find("webrtctransceiver"), std::string::npos);
  // Exactly the two payload types.
  EXPECT_EQ(sdp.find("a=rtpmap:", sdp.find("a=rtpmap:102") + 1), sdp.find("a=rtpmap:111"));
  EXPECT_EQ(sdp.find("a=rtpmap:", sdp.find("a=rtpmap:111") + 1), std::string::npos);
}

TEST_F(BrowserTest, OneThenThreeDirectViewersDecodeAndEachLossIsReportedOnce) {
  testing::TestLive live({});
  ASSERT_FALSE(live.viewer_url().empty());

  testing::Viewers one(live.viewer_url(), 1, "um", 30, 60);
  ASSERT_TRUE(one.wait_done());
  expect_decoded(one, 1, 30);

  testing::Viewers three(live.viewer_url(), 3, "tres", 30, 90);
  ASSERT_TRUE(three.wait_done());
  expect_decoded(three, 3, 30);

  // Every viewer left: its peer reports connected once and lost once.
  ASSERT_TRUE(live.wait_states([](const auto& states) {
    return std::count_if(states.begin(), states.end(), [](const auto& s) { return !s.second; }) == 4;
  }));
  const auto states = live.states();
  std::map<std::string, std::pair<int, int>> per_peer;
  for (const auto& [id, connected] : states) ++(connected ? per_peer[id].first : per_peer[id].second);
  EXPECT_EQ(per_peer.size(), 4u);
  for (const auto& [id, counts] : per_peer) EXPECT_EQ(counts, std::pair(1, 1)) << id;

  int offers = 0;
  for (const auto& signal : live.signals()) {
    if (auto* offer = std::get_if<SignalData::Offer>(&signal.data.value)) {
      ++offers;
      expect_offer_shape(offer->sdp);
    }
  }
  EXPECT_EQ(offers, 4);
  EXPECT_TRUE(live.lines().empty()) << live.lines().front();
}

TEST_F(BrowserTest, ViewerJoiningMidStreamAsksForAKeyframeAndDecodes) {
  // Keyframes only on the viewers' own requests: the late viewer decodes only if its picture
  // loss indication reaches the keyframe callback.
  testing::TestLive live({.ignore_connection_keyframes = true});
  ASSERT_FALSE(live.viewer_url().empty());
  // The driver's time limit is only how long it waits: on a busy machine the page is admitted, gets
  // the offer and decodes its first 60 frames 11-15 s after it opened, past the 15 s this once had.
  testing::Viewers first(live.viewer_url(), 1, "primeiro", 100000, 90);
  ASSERT_TRUE(first.wait_frames(0, 60));

  const int before = live.answered_keyframe_requests();
  testing::Viewers late(live.viewer_url(), 1, "atrasado", 30, 60);
  ASSERT_TRUE(late.wait_done());
  expect_decoded(late, 1, 30);
  const auto stats = late.last_stats(0);
  ASSERT_TRUE(stats);
  EXPECT_GE(uint_member(*stats, "pliSent"), 1u);
  EXPECT_GE(live.answered_keyframe_requests() - before, 1);
}

TEST_F(BrowserTest, RelayGetsOneOfferWithCandidatesAndViewersWatchThroughIt) {
  testing::TestLive live({.relay = true});
  ASSERT_FALSE(live.viewer_url().empty());
  testing::Viewers viewer(live.viewer_url(), 1, "via relay", 30, 90);
  ASSERT_TRUE(viewer.wait_done());
  const auto stats = viewer.last_stats(0);
  ASSERT_TRUE(stats);
  EXPECT_EQ(string_member(*stats, "from"), "sfu");
  EXPECT_GE(uint_member(*stats, "framesDecoded"), 30u);

  int offers = 0;
  for (const auto& signal : live.signals()) {
    EXPECT_EQ(signal.to, "sfu");
    EXPECT_FALSE(std::holds_alternative<SignalData::Ice>(signal.data.value))
        << "the relay gets no trickled candidate";
    if (auto* offer = std::get_if<SignalData::Offer>(&signal.data.value)) {
      ++offers;
      expect_offer_shape(offer->sdp);
      EXPECT_NE(offer->sdp.find("a=candidate:"), std::string::npos);
    }
  }
  EXPECT_EQ(offers, 1);
}

}  // namespace
}  // namespace cvx::rtc
