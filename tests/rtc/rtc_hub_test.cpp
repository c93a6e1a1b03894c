// The hub's bookkeeping, peer events, signal delivery and media writers, over fake connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/channel.h"
#include "rtc/media_writers.h"
#include "rtc/peer_connection.h"
#include "rtc/rtc_hub.h"
#include "rtc/signal_delivery.h"

namespace cvx::rtc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using signaling::ClientMessage;
using signaling::IceCandidate;
using signaling::SignalData;

struct FakeTrack : SampleTrack {
  std::vector<std::pair<const SampleData*, std::chrono::nanoseconds>> writes;
  std::vector<std::chrono::steady_clock::time_point> instants;
  bool fail = false;
  core::Result<void> write_sample(const std::shared_ptr<SampleData>& data, std::chrono::nanoseconds d,
                                  std::chrono::steady_clock::time_point instant) override {
    writes.emplace_back(data.get(), d);
    instants.push_back(instant);
    if (fail) return core::fail("escrita falhou");
    return {};
  }
};

struct FakeConnection : PeerConnection {
  std::vector<std::string> calls;  // in order: "answer:<sdp>", "cand:<mline>:<text>", "close"
  bool refuse_answer = false;
  std::shared_ptr<SampleTrack> video_track() override { return nullptr; }
  std::shared_ptr<SampleTrack> audio_track() override { return nullptr; }
  asio::awaitable<core::Result<std::string>> create_offer_and_set_local() override { co_return "v=0"; }
  std::optional<std::string> local_description() override { return std::nullopt; }
  asio::awaitable<core::Result<void>> set_remote_answer(std::string sdp) override {
    calls.push_back("answer:" + sdp);
    if (refuse_answer) co_return core::fail("SDP da resposta ilegível");
    co_return core::Result<void>{};
  }
  void add_ice_candidate(unsigned mline, const std::string& c) override {
    calls.push_back("cand:" + std::to_string(mline) + ":" + c);
  }
  void close() override { calls.push_back("close"); }
};

struct Reports {
  std::vector<std::pair<std::string, bool>> states;
  int keyframes = 0;
};

struct HubFixture : ::testing::Test {
  asio::io_context io;
  std::pair<core::UnboundedSender<ClientMessage>, core::Receiver<ClientMessage>> queue =
      core::make_unbounded_channel<ClientMessage>();
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  std::shared_ptr<RtcHub> hub = new_rtc_hub(
      io.get_executor(), queue.first, [r = reports] { ++r->keyframes; },
      [r = reports](const std::string& id, bool connected) { r->states.emplace_back(id, connected); }, 60);

  struct Made {
    std::shared_ptr<Peer> peer;
    std::shared_ptr<FakeConnection> connection;
    std::shared_ptr<FakeTrack> video;
    std::shared_ptr<FakeTrack> audio;
  };

  Made add_peer(const std::string& id, bool connected) {
    Made m{std::make_shared<Peer>(), std::make_shared<FakeConnection>(), std::make_shared<FakeTrack>(),
           std::make_shared<FakeTrack>()};
    auto handler = std::make_shared<PeerHandler>();
    handler->peer_id = id;
    handler->peer_state = hub->peer_state;
    handler->keyframe = hub->keyframe;
    handler->outgoing = hub->outgoing;
    handler->connected = std::make_shared<std::atomic<bool>>(connected);
    m.peer->connection = m.connection;
    m.peer->video_track = m.video;
    m.peer->audio_track = m.audio;
    m.peer->connected = handler->connected;
    m.peer->handler = handler;
    std::lock_guard lock(hub->peers_mutex);
    hub->peers[id] = m.peer;
    return m;
  }

  std::vector<ClientMessage> sent() {
    std::vector<ClientMessage> out;
    while (auto m = queue.second.try_receive()) out.push_back(std::move(*m));
    return out;
  }

  core::Result<void> deliver(const std::string& id, SignalData data) {
    std::optional<core::Result<void>> result;
    asio::co_spawn(io, deliver_signal(hub, id, std::move(data)),
                   [&](std::exception_ptr, core::Result<void> r) { result = std::move(r); });
    io.run();
    io.restart();
    return *result;
  }
};

SignalData ice(const std::string& text) {
  return {SignalData::Ice{IceCandidate{text, "0", 0, std::nullopt}}};
}
SignalData answer(const std::string& sdp) {
  return {SignalData::Answer{sdp, std::nullopt}};
}

TEST_F(HubFixture, ConnectionStatesReportOncePerConnectedPeriod) {
  using S = ConnectionState;
  const struct {
    std::vector<S> states;
    std::vector<bool> reports;
    int keyframes;
  } cases[] = {
      {{S::New, S::Connecting, S::Connected, S::Disconnected, S::Failed}, {true, false}, 1},
      {{S::Connecting, S::Failed}, {}, 0},
      {{S::Connected, S::Closed, S::Connected, S::Failed, S::Closed}, {true, false, true, false}, 2},
      {{S::Unspecified, S::Connecting}, {}, 0},
  };
  for (const auto& c : cases) {
    *reports = {};
    PeerHandler handler;
    handler.peer_id = "w1";
    handler.peer_state = hub->peer_state;
    handler.keyframe = hub->keyframe;
    handler.connected = std::make_shared<std::atomic<bool>>(false);
    for (S s : c.states) on_connection_state(handler, s);
    std::vector<std::pair<std::string, bool>> expected;
    for (bool b : c.reports) expected.emplace_back("w1", b);
    EXPECT_EQ(reports->states, expected);
    EXPECT_EQ(reports->keyframes, c.keyframes);
  }
}

// A close that runs on another worker while "connected" is being reported: whichever comes
// first, the peer must not be left connected once both are done.
TEST_F(HubFixture, ACloseDuringTheConnectedReportLeavesThePeerDisconnected) {
  auto made = add_peer("w1", false);
  auto& handler = *made.peer->handler;
  std::vector<std::pair<std::string, bool>> states;
  std::thread closer;
  std::atomic<bool> done{false};  // outlives the report: the close may end after it returned
  std::atomic<bool> closed_in_time{false};
  handler.peer_state = [&](const std::string& id, bool up) {
    states.emplace_back(id, up);
    if (!up || closer.joinable()) return;
    // The close arrives right after the check: it must wait for this report to be stored.
    closer = std::thread([&, peer = made.peer] {
      close_peer_connection(*peer);
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    closed_in_time = done.load();
  };
  on_connection_state(handler, ConnectionState::Connected);
  closer.join();
  EXPECT_FALSE(closed_in_time) << "the close ran between the check and the store";
  EXPECT_EQ(states, (std::vector<std::pair<std::string, bool>>{{"w1", true}, {"w1", false}}));
  EXPECT_FALSE(made.peer->connected->load());

  // Closed first: a late "connected" reports nothing.
  auto late = add_peer("w2", false);
  late.peer->handler->peer_state = [&](const std::string& id, bool up) { states.emplace_back(id, up); };
  close_peer_connection(*late.peer);
  on_connection_state(*late.peer->handler, ConnectionState::Connected);
  EXPECT_EQ(states.size(), 2u);
  EXPECT_FALSE(late.peer->connected->load());
}

TEST_F(HubFixture, LocalCandidatesTrickleToViewersOnly) {
  PeerHandler viewer;
  viewer.peer_id = "w42";
  viewer.outgoing = hub->outgoing;
  viewer.trickle = true;
  on_local_candidate(viewer, "candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host");
  on_local_candidate(viewer, "");  // no text form: skipped
  PeerHandler relay = {};
  relay.peer_id = "sfu";
  relay.outgoing = hub->outgoing;
  relay.trickle = false;
  on_local_candidate(relay, "candidate:1 1 UDP 2122260223 127.0.0.1 50001 typ host");

  const std::vector<ClientMessage> expected = {ClientMessage{ClientMessage::Signal{
      "w42", SignalData{SignalData::Ice{IceCandidate{"candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host",
                                                     "0", 0, std::nullopt}}}}}};
  EXPECT_EQ(sent(), expected);

  queue.second.close();  // a closed queue drops silently
  on_local_candidate(viewer, "candidate:2 1 UDP 1 127.0.0.1 1 typ host");
}

TEST_F(HubFixture, GatheringCompleteStoresOnePermit) {
  PeerHandler handler;
  handler.gathering_done = GatheringDone::make();
  on_gathering_state(handler, GatheringState::Gathering);
  EXPECT_FALSE(handler.gathering_done->receiver.try_receive());
  on_gathering_state(handler, GatheringState::Complete);
  on_gathering_state(handler, GatheringState::Complete);
  EXPECT_TRUE(handler.gathering_done->receiver.try_receive());
  EXPECT_FALSE(handler.gathering_done->receiver.try_receive());
}

TEST_F(HubFixture, ClosingPeersReportsLossOnceAndDropsLateEvents) {
  auto connected = add_peer("w1", true);
  auto waiting = add_peer("w2", false);
  add_peer("w3", true);

  close_peer(*hub, "nobody");
  EXPECT_EQ(collect_peer_ids(*hub).size(), 3u);
  EXPECT_EQ(io.poll(), 0u) << "an unknown id starts no task";
  io.restart();

  close_all_peers(*hub);
  EXPECT_TRUE(collect_peer_ids(*hub).empty());
  io.run();
  io.restart();
  EXPECT_EQ(connected.connection->calls, std::vector<std::string>{"close"});
  EXPECT_EQ(waiting.connection->calls, std::vector<std::string>{"close"});
  std::sort(reports->states.begin(), reports->states.end());
  EXPECT_EQ(reports->states, (std::vector<std::pair<std::string, bool>>{{"w1", false}, {"w3", false}}));

  // Closing again, or a state change that was already on its way, changes nothing.
  close_peer_connection(*connected.peer);
  on_connection_state(*connected.peer->handler, ConnectionState::Connected);
  on_keyframe_request(*connected.peer->handler);
  EXPECT_EQ(reports->states.size(), 2u);
  EXPECT_EQ(reports->keyframes, 0);
}

TEST_F(HubFixture, FrameDurationAndIceServers) {
  EXPECT_EQ(current_video_frame_duration(*hub), std::chrono::nanoseconds(16'666'667));
  set_video_frame_rate(*hub, 30);
  EXPECT_EQ(current_video_frame_duration(*hub), std::chrono::nanoseconds(33'333'333));
  // A frame rate of 0 (a hand-edited settings file) means 60 here too, as everywhere in the live.
  set_video_frame_rate(*hub, 0);
  EXPECT_EQ(current_video_frame_duration(*hub), std::chrono::nanoseconds(16'666'667));
  auto zero = new_rtc_hub(io.get_executor(), {}, {}, {}, 0);
  EXPECT_EQ(current_video_frame_duration(*zero), std::chrono::nanoseconds(16'666'667));

  using signaling::Urls;
  set_ice_servers(*hub,
                  {signaling::IceServer{Urls{Urls::One{"stun:a.example.org"}}, std::nullopt, std::nullopt}});
  set_ice_servers(*hub, {signaling::IceServer{Urls{Urls::Many{{"turn:b.example.org"}}}, "u", "p"}});
  EXPECT_EQ(copy_ice_servers(*hub), (std::vector<RtcIceServer>{{{"turn:b.example.org"}, "u", "p"}}));
}

TEST_F(HubFixture, CandidatesWaitForTheAnswerThenFlowDirectly) {
  auto p = add_peer("w1", false);
  ASSERT_TRUE(deliver("w1", ice("candidate:a")));
  ASSERT_TRUE(
      deliver("w1", SignalData{SignalData::Ice{IceCandidate{"candidate:b", "1", std::nullopt, "uf"}}}));
  EXPECT_TRUE(p.connection->calls.empty());
  ASSERT_TRUE(deliver("w1", answer("v=0 answer")));
  ASSERT_TRUE(deliver("w1", ice("candidate:c")));
  ASSERT_TRUE(deliver("w1", answer("v=0 again")));
  ASSERT_TRUE(deliver("w1", SignalData{SignalData::Bye{}}));
  EXPECT_EQ(p.connection->calls,
            (std::vector<std::string>{"answer:v=0 answer", "cand:0:candidate:a", "cand:1:candidate:b",
                                      "cand:0:candidate:c", "answer:v=0 again"}));
  EXPECT_TRUE(deliver("nobody", answer("v=0")));
}

TEST_F(HubFixture, RefusedAnswerIsOneLogLineAndLaterCandidatesStayQueued) {
  auto p = add_peer("w7", false);
  p.connection->refuse_answer = true;
  std::vector<std::string> lines;
  spawn_signal_delivery(hub, "w7", answer("garbage"), [&](std::string line) { lines.push_back(line); });
  spawn_signal_delivery(hub, "w7", ice("candidate:x"), [&](std::string line) { lines.push_back(line); });
  spawn_signal_delivery(hub, "nobody", answer("x"), [&](std::string line) { lines.push_back(line); });
  io.run();
  EXPECT_EQ(lines, std::vector<std::string>{"signaling de w7: SDP da resposta ilegível"});
  EXPECT_EQ(p.connection->calls, std::vector<std::string>{"answer:garbage"});
  std::lock_guard lock(p.peer->pending_mutex);
  ASSERT_TRUE(p.peer->pending_candidates);
  EXPECT_EQ(p.peer->pending_candidates->size(), 1u);
}

// Frames and packets captured at these instants.
const std::chrono::steady_clock::time_point kCaptured{std::chrono::hours(3)};

TEST_F(HubFixture, WritersHandEachItemToEveryConnectedPeerOnceWithItsCaptureInstant) {
  auto a = add_peer("a", true);
  auto b = add_peer("b", true);
  auto idle = add_peer("idle", false);
  a.video->fail = true;  // one failing peer must not stop the others
  a.audio->fail = true;
  set_video_frame_rate(*hub, 30);

  auto [vtx, vrx] = core::make_bounded_channel<media::EncodedVideoFrame>(8);
  auto [atx, arx] = core::make_bounded_channel<media::OpusPacket>(50);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(vtx.try_send({std::vector<std::uint8_t>(100, std::uint8_t(i)), kCaptured + i * 33ms}));
  }
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(atx.try_send({std::vector<std::uint8_t>(20, std::uint8_t(i)), kCaptured + i * 20ms}));
  }
  vtx.reset();
  atx.reset();
  asio::co_spawn(io, run_video_writer(hub, std::move(vrx)), asio::detached);
  asio::co_spawn(io, run_audio_writer(hub, std::move(arx)), asio::detached);
  io.run();

  for (const auto* track : {a.video.get(), b.video.get()}) {
    ASSERT_EQ(track->writes.size(), 3u);
    for (const auto& w : track->writes) EXPECT_EQ(w.second, std::chrono::nanoseconds(33'333'333));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(track->instants[i], kCaptured + static_cast<int>(i) * 33ms);
  }
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(a.video->writes[i].first, b.video->writes[i].first);
  EXPECT_NE(a.video->writes[0].first, a.video->writes[1].first);
  for (const auto* track : {a.audio.get(), b.audio.get()}) {
    ASSERT_EQ(track->writes.size(), 5u);
    for (const auto& w : track->writes) EXPECT_EQ(w.second, std::chrono::milliseconds(20));
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(track->instants[i], kCaptured + static_cast<int>(i) * 20ms);
  }
  EXPECT_TRUE(idle.video->writes.empty());
  EXPECT_TRUE(idle.audio->writes.empty());
}

TEST_F(HubFixture, OnTheWritersClockSamplesCarryTheInstantTheyWereReceived) {
  hub->options.sample_clock = SampleClock::Writer;
  auto peer = add_peer("a", true);
  auto [vtx, vrx] = core::make_bounded_channel<media::EncodedVideoFrame>(8);
  auto [atx, arx] = core::make_bounded_channel<media::OpusPacket>(50);
  ASSERT_TRUE(vtx.try_send({std::vector<std::uint8_t>(10), kCaptured}));
  ASSERT_TRUE(atx.try_send({std::vector<std::uint8_t>(10), kCaptured}));
  vtx.reset();
  atx.reset();
  const auto before = std::chrono::steady_clock::now();
  asio::co_spawn(io, run_video_writer(hub, std::move(vrx)), asio::detached);
  asio::co_spawn(io, run_audio_writer(hub, std::move(arx)), asio::detached);
  io.run();
  for (const auto* track : {peer.video.get(), peer.audio.get()}) {
    ASSERT_EQ(track->instants.size(), 1u);
    EXPECT_GE(track->instants[0], before);
    EXPECT_LE(track->instants[0], std::chrono::steady_clock::now());
  }
}

TEST_F(HubFixture, WritersWithoutPeersDrainTheirChannels) {
  auto [vtx, vrx] = core::make_bounded_channel<media::EncodedVideoFrame>(8);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(vtx.try_send({std::vector<std::uint8_t>(10), kCaptured}));
  bool ended = false;
  asio::co_spawn(io, run_video_writer(hub, std::move(vrx)), [&](std::exception_ptr) { ended = true; });
  io.poll();
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(vtx.try_send({std::vector<std::uint8_t>(10), kCaptured})) << "the channel is drained";
  vtx.reset();
  io.run();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace cvx::rtc
