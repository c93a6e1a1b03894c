// Real webrtcbin pipelines without a remote end: the offer's SDP, the relay's single offer,
// overlapping set-ups, closes during set-up and shutdown with peers alive.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/channel.h"
#include "live_runtime.h"
#include "peer_resources.h"
#include "rtc/connect_peer.h"
#include "rtc/rtc_hub.h"
#include "rtc/signal_delivery.h"

namespace cvx::rtc {
namespace {

namespace asio = boost::asio;
using signaling::ClientMessage;
using signaling::SignalData;

struct PipelineFixture : ::testing::Test {
  std::unique_ptr<testing::LiveRuntime> runtime = std::make_unique<testing::LiveRuntime>();
  std::pair<core::UnboundedSender<ClientMessage>, core::Receiver<ClientMessage>> queue =
      core::make_unbounded_channel<ClientMessage>();
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> states;
  std::shared_ptr<RtcHub> hub = new_rtc_hub(
      runtime->io.get_executor(), queue.first, [] {},
      [this](const std::string& id, bool c) {
        std::lock_guard lock(mutex);
        states.emplace_back(id, c);
      },
      60, RtcOptions{.loopback_only = true});

  void TearDown() override {
    shutdown_rtc_hub(*hub);
    runtime.reset();
  }

  std::future<core::Result<void>> start(std::string id) { return start_on(hub, std::move(id)); }
  std::future<core::Result<void>> start_on(std::shared_ptr<RtcHub> on, std::string id) {
    auto promise = std::make_shared<std::promise<core::Result<void>>>();
    auto future = promise->get_future();
    asio::co_spawn(runtime->io, connect_peer(std::move(on), std::move(id)),
                   [promise](std::exception_ptr e, core::Result<void> r) {
                     if (e) r = core::fail("exceção");
                     if (!r) std::cerr << "connect_peer: " << r.error().with_causes() << "\n";
                     promise->set_value(std::move(r));
                   });
    return future;
  }

  // Every signal queued so far, with the offers' SDP.
  std::vector<ClientMessage::Signal> signals() {
    std::vector<ClientMessage::Signal> out;
    while (auto m = queue.second.try_receive()) {
      if (auto* s = std::get_if<ClientMessage::Signal>(&m->value)) out.push_back(std::move(*s));
    }
    return out;
  }
};

using Resources = testing::PeerResources;
using testing::count_peer_resources;

// A closed peer's last owner may be a close task still finishing on the runtime.
bool back_to(const Resources& baseline) {
  for (int i = 0; i < 500; ++i) {
    if (count_peer_resources() == baseline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string describe(const Resources& now, const Resources& baseline) {
  return fmt::format("pipeline threads {} (were {}), sockets {} (were {}); threads:{}", now.peer_threads,
                     baseline.peer_threads, now.sockets, baseline.sockets, now.thread_names);
}

std::vector<std::string> lines_starting(const std::string& sdp, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    std::size_t end = sdp.find("\r\n", pos);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(pos, end - pos);
    if (line.starts_with(prefix)) out.push_back(line);
    pos = end + 2;
  }
  return out;
}

TEST_F(PipelineFixture, ViewerOfferCarriesExactCodecsAndTrackIds) {
  ASSERT_TRUE(start("w1").get());
  const auto sent = signals();
  std::string sdp;
  for (const auto& s : sent) {
    EXPECT_EQ(s.to, "w1");
    if (auto* offer = std::get_if<SignalData::Offer>(&s.data.value)) {
      EXPECT_FALSE(offer->sfu);
      sdp = offer->sdp;
    }
  }
  ASSERT_FALSE(sdp.empty());
  // Bundled: the audio section may be bundle-only (port 0).
  const auto media = lines_starting(sdp, "m=");
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media[0], "m=video 9 UDP/TLS/RTP/SAVPF 102");
  EXPECT_TRUE(std::regex_match(media[1], std::regex("m=audio \\d+ UDP/TLS/RTP/SAVPF 111"))) << media[1];
  EXPECT_EQ(lines_starting(sdp, "a=rtpmap:"),
            (std::vector<std::string>{"a=rtpmap:102 H264/90000", "a=rtpmap:111 OPUS/48000/2"}));
  EXPECT_EQ(lines_starting(sdp, "a=fmtp:"),
            (std::vector<std::string>{
                "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=128000"}));
  const auto extmaps = lines_starting(sdp, "a=extmap:");
  for (const auto& extension :
       {"urn:ietf:params:rtp-hdrext:sdes:mid", "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
        "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id"}) {
    EXPECT_EQ(std::count_if(extmaps.begin(), extmaps.end(),
                            [&](const std::string& l) { return l.ends_with(extension); }),
              2)
        << extension;
  }
  // The video alone asks the viewer to show each frame once decoded.
  const std::string playout_delay = "a=extmap:4 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
  EXPECT_EQ(std::count(extmaps.begin(), extmaps.end(), playout_delay), 1) << sdp;
  EXPECT_LT(sdp.find(playout_delay), sdp.find("m=audio")) << sdp;
  const auto feedback = lines_starting(sdp, "a=rtcp-fb:");
  EXPECT_NE(std::find(feedback.begin(), feedback.end(), "a=rtcp-fb:102 nack"), feedback.end());
  EXPECT_NE(std::find(feedback.begin(), feedback.end(), "a=rtcp-fb:102 nack pli"), feedback.end());
  // Lost video packets are resent on the stream itself: no retransmission stream is announced.
  EXPECT_TRUE(lines_starting(sdp, "a=ssrc-group:").empty()) << sdp;
  EXPECT_EQ(lines_starting(sdp, "a=mid:"), (std::vector<std::string>{"a=mid:0", "a=mid:1"}));
  EXPECT_EQ(lines_starting(sdp, "a=sendonly").size(), 2u);
  // SSRCs one apart, video first.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sdp, m, std::regex("a=ssrc:(\\d+) msid:corvalumetrix video")));
  const auto video = std::stoul(m[1]);
  EXPECT_TRUE(
      std::regex_search(sdp, std::regex("a=ssrc:" + std::to_string(static_cast<std::uint32_t>(video + 1)) +
                                        " msid:corvalumetrix audio")));
  // Every trickled candidate is a loopback host candidate with mid "0", index 0.
  for (const auto& s : sent) {
    if (auto* ice = std::get_if<SignalData::Ice>(&s.data.value)) {
      EXPECT_TRUE(ice->candidate.candidate.starts_with("candidate:")) << ice->candidate.candidate;
      EXPECT_NE(ice->candidate.candidate.find(" 127.0.0.1 "), std::string::npos) << ice->candidate.candidate;
      EXPECT_EQ(ice->candidate.sdp_mid, "0");
      EXPECT_EQ(ice->candidate.sdp_mline_index, 0);
      EXPECT_FALSE(ice->candidate.username_fragment);
    }
  }
}

TEST_F(PipelineFixture, RelayGetsOneOfferWithItsCandidatesAndNoIceSignals) {
  ASSERT_TRUE(start("sfu").get());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let late candidates show if any
  const auto sent = signals();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "sfu");
  auto* offer = std::get_if<SignalData::Offer>(&sent[0].data.value);
  ASSERT_TRUE(offer);
  EXPECT_FALSE(lines_starting(offer->sdp, "a=candidate:").empty()) << offer->sdp;
  EXPECT_NE(offer->sdp.find(" msid:corvalumetrix video\r\n"), std::string::npos);
  EXPECT_NE(offer->sdp.find(" msid:corvalumetrix audio\r\n"), std::string::npos);
}

TEST_F(PipelineFixture, OverlappingSetupsClosesAndShutdownLeaveNothingRunning) {
  const Resources baseline = count_peer_resources();
  // Two set-ups of one id at once, a close while a third id is being set up, peers alive at shutdown.
  auto a = start("w1");
  auto b = start("w1");
  auto c = start("w2");
  for (bool in_flight = false; !in_flight; std::this_thread::yield()) {
    std::lock_guard lock(hub->peers_mutex);
    in_flight = hub->setups.count("w2") == 1;
  }
  close_peer(*hub, "w2");
  auto d = start("w3");
  auto e = start("SFU");  // a viewer: trickle, no wait
  for (auto* f : {&a, &b, &c, &d, &e}) EXPECT_TRUE(f->get());
  const auto ids = collect_peer_ids(*hub);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "w1"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "w2"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "w3"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "SFU"), 1);
  // The count sees the live peers' threads and sockets, or its return to the baseline proves nothing.
  const Resources alive = count_peer_resources();
  EXPECT_GT(alive.peer_threads, baseline.peer_threads) << describe(alive, baseline);
  EXPECT_GT(alive.sockets, baseline.sockets) << describe(alive, baseline);
  // Delivering into peers while they are torn down must be harmless.
  spawn_signal_delivery(hub, "w1", SignalData{SignalData::Answer{"not an sdp", std::nullopt}}, {});
  spawn_signal_delivery(hub, "w3",
                        SignalData{SignalData::Ice{{"candidate:1 1 UDP 1 127.0.0.1 9 typ host", std::nullopt,
                                                    std::nullopt, std::nullopt}}},
                        {});
  auto late = start("w4");
  shutdown_rtc_hub(*hub);
  EXPECT_TRUE(late.get());
  EXPECT_TRUE(collect_peer_ids(*hub).empty());
  // No pipeline outlives its peer: no webrtcbin thread, no socket.
  EXPECT_TRUE(back_to(baseline)) << describe(count_peer_resources(), baseline);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(states.empty()) << "nothing was ever connected";
}

// The live's end closes a set-up's connection wherever the set-up is, also while its offer is being
// made: webrtcbin then refuses the offer, and that refusal is the cancel, not a failure to report.
TEST_F(PipelineFixture, AnEndAtAnyMomentOfASetupCancelsItQuietly) {
  std::vector<std::string> failures;
  for (int delay_us = 0; delay_us <= 30000; delay_us += 250) {
    auto other = new_rtc_hub(
        runtime->io.get_executor(), queue.first, [] {}, [](const std::string&, bool) {}, 60,
        RtcOptions{.loopback_only = true});
    auto setup = start_on(other, "w10");
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    shutdown_rtc_hub(*other);
    if (auto result = setup.get(); !result) {
      failures.push_back(fmt::format("{} µs: {}", delay_us, result.error().with_causes()));
    }
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// A switch between relay and direct closes every peer, also those still being set up: a set-up in
// flight must neither register nor send its offer, and leaves nothing running.
TEST_F(PipelineFixture, ClosingAllPeersCancelsSetupsInFlight) {
  const Resources baseline = count_peer_resources();
  auto setup = start("w5");
  for (bool in_flight = false; !in_flight; std::this_thread::yield()) {
    std::lock_guard lock(hub->peers_mutex);
    in_flight = hub->setups.count("w5") == 1;
  }
  close_all_peers(*hub);
  EXPECT_TRUE(setup.get());
  EXPECT_TRUE(collect_peer_ids(*hub).empty());
  for (const auto& s : signals()) EXPECT_FALSE(std::holds_alternative<SignalData::Offer>(s.data.value));
  EXPECT_TRUE(back_to(baseline)) << describe(count_peer_resources(), baseline);
}

// The relay's offer carries its candidates, so it waits for ICE gathering, but only up to a cap:
// behind a STUN server that never answers, gathering cannot complete and the offer leaves at the
// cap with what the connection has then.
TEST_F(PipelineFixture, TheRelaysOfferLeavesAtTheGatheringCap) {
  asio::io_context io;
  asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto capped = new_rtc_hub(
      runtime->io.get_executor(), queue.first, [] {}, {}, 60,
      RtcOptions{.loopback_only = true, .relay_gathering_limit = std::chrono::milliseconds(0)});
  set_ice_servers(*capped, {signaling::IceServer{signaling::Urls{signaling::Urls::One{fmt::format(
                                                     "stun:127.0.0.1:{}", silent.local_endpoint().port())}},
                                                 std::nullopt, std::nullopt}});
  auto promise = std::make_shared<std::promise<core::Result<void>>>();
  auto done = promise->get_future();
  asio::co_spawn(runtime->io, connect_peer(capped, "sfu"),
                 [promise](std::exception_ptr e, core::Result<void> r) {
                   promise->set_value(e ? core::fail("exceção") : std::move(r));
                 });
  // The STUN server is asked, so gathering is still under way when the cap ends the wait.
  std::array<char, 512> datagram;
  asio::ip::udp::endpoint from;
  silent.non_blocking(true);
  bool asked = false;
  for (int i = 0; i < 500 && !asked; ++i) {
    boost::system::error_code ec;
    asked = silent.receive_from(asio::buffer(datagram), from, 0, ec) > 0;
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(asked) << "the STUN server was never asked";
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the offer waited for ever";
  EXPECT_TRUE(done.get());
  const auto sent = signals();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "sfu");
  auto* offer = std::get_if<SignalData::Offer>(&sent[0].data.value);
  ASSERT_TRUE(offer);
  EXPECT_NE(offer->sdp.find(" msid:corvalumetrix video\r\n"), std::string::npos);
  shutdown_rtc_hub(*capped);
}

TEST_F(PipelineFixture, UnusableAnswerIsReportedOnceAndClosingLeavesNothingRunning) {
  const Resources baseline = count_peer_resources();
  ASSERT_TRUE(start("w9").get());
  std::mutex m;
  std::vector<std::string> lines;
  std::promise<void> done;
  spawn_signal_delivery(hub, "w9", SignalData{SignalData::Answer{"this is no sdp", std::nullopt}},
                        [&](std::string line) {
                          std::lock_guard lock(m);
                          lines.push_back(line);
                          done.set_value();
                        });
  done.get_future().wait();
  std::lock_guard lock(m);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("signaling de w9: ")) << lines[0];
  close_peer(*hub, "w9");
  EXPECT_TRUE(back_to(baseline)) << describe(count_peer_resources(), baseline);
}

}  // namespace
}  // namespace cvx::rtc
