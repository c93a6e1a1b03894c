// What a viewer receives of a connection's stream, as a webrtcbin viewer of the test's own sees it
// after SRTP: sender reports whose RTP clocks run at the codecs' rates and give the sound and the
// picture of one instant one wall-clock time (a viewer lines them up by that), and the playout
// delay it was offered, only where its answer took it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gst_viewer.h"
#include "rtc/peer_connection_playout_delay.h"

namespace cvx::rtc {
namespace {

using namespace std::chrono_literals;
using testing::LiveRuntime;
using testing::ReceivedPacket;
using testing::SenderReport;
using testing::ViewedConnection;

constexpr SsrcPair kSsrcs{0x1000, 0x1001};
constexpr int kPlayoutDelayExtension = 4;

std::shared_ptr<SampleData> picture() {
  return make_sample_data({0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33});
}
std::shared_ptr<SampleData> sound() {
  return make_sample_data({0xFC, 0xFF, 0xFE});
}

// The wall-clock time that a stream's latest report gives one of its RTP times.
std::optional<double> wall_clock_of(const std::vector<SenderReport>& reports, std::uint32_t ssrc,
                                    std::uint32_t rtp, double rate) {
  std::optional<SenderReport> latest;
  for (const SenderReport& r : reports)
    if (r.ssrc == ssrc) latest = r;
  if (!latest) return std::nullopt;
  return latest->ntp_seconds + static_cast<std::int32_t>(rtp - latest->rtp) / rate;
}

// The RTP time of the first packet after a pause of over 200 ms.
std::optional<std::uint32_t> first_after_pause(const std::vector<ReceivedPacket>& packets, double rate) {
  for (std::size_t i = 1; i < packets.size(); ++i) {
    if (static_cast<std::uint32_t>(packets[i].rtp - packets[i - 1].rtp) > rate * 0.2) return packets[i].rtp;
  }
  return std::nullopt;
}

TEST(ReceivedStream, SenderReportsRunAtTheCodecsRatesAndGiveSoundAndPictureOfOneInstantOneTime) {
  LiveRuntime runtime;
  ViewedConnection viewed(runtime, {.ssrcs = kSsrcs, .loopback_only = true}, kPlayoutDelayExtension);
  const std::string failure = viewed.wait_connected(30s);
  ASSERT_TRUE(failure.empty()) << failure;

  // A picture and a packet of sound every 20 ms, captured at the same instants, with a pause of
  // 300 ms in both: the first of each after it was captured at one instant.
  const auto video = picture();
  const auto audio = sound();
  auto instant = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    if (i == 100) instant += 300ms;
    std::this_thread::sleep_until(instant);
    ASSERT_TRUE(viewed.connection().video_track()->write_sample(video, 20ms, instant));
    ASSERT_TRUE(viewed.connection().audio_track()->write_sample(audio, 20ms, instant));
    instant += 20ms;
  }
  std::this_thread::sleep_for(1500ms);  // the last reports

  const auto reports = viewed.viewer().reports();
  for (const auto& [ssrc, rate] : {std::pair{kSsrcs.video, 90000.0}, std::pair{kSsrcs.audio, 48000.0}}) {
    std::vector<SenderReport> own;
    for (const SenderReport& r : reports)
      if (r.ssrc == ssrc) own.push_back(r);
    ASSERT_GE(own.size(), 3u) << "reports of " << ssrc;
    const SenderReport& first = own[own.size() - 3];
    const SenderReport& last = own.back();
    const double measured =
        static_cast<std::uint32_t>(last.rtp - first.rtp) / (last.ntp_seconds - first.ntp_seconds);
    EXPECT_NEAR(measured, rate, rate / 100) << "the RTP clock of " << ssrc;
  }
  const auto video_rtp = first_after_pause(viewed.viewer().packets(kSsrcs.video), 90000);
  const auto audio_rtp = first_after_pause(viewed.viewer().packets(kSsrcs.audio), 48000);
  ASSERT_TRUE(video_rtp && audio_rtp) << "the pause never reached the viewer";
  const auto video_time = wall_clock_of(reports, kSsrcs.video, *video_rtp, 90000);
  const auto audio_time = wall_clock_of(reports, kSsrcs.audio, *audio_rtp, 48000);
  ASSERT_TRUE(video_time && audio_time);
  EXPECT_NEAR(*video_time, *audio_time, 0.005) << "sound minus picture, in seconds";
}

TEST(ReceivedStream, ThePictureCarriesThePlayoutDelayOfTheMomentOnlyWhereTheAnswerTookIt) {
  // webrtcbin answers without header extensions: it declines them. The viewer that takes it
  // answers as a browser does, mapping it in its video section.
  auto take = [](std::string answer) {
    return std::regex_replace(answer, std::regex("a=mid:0\r\n"),
                              std::string("a=mid:0\r\na=extmap:4 ") + kPlayoutDelayUri + "\r\n");
  };
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  const Bytes without_sound = std::vector<std::uint8_t>{0x00, 0x00, 0x00};  // 0 to 0
  const Bytes with_sound = std::vector<std::uint8_t>{0x00, 0x70, 0x14};     // 70 to 200 ms
  struct Case {
    const char* name;
    std::function<std::string(std::string)> edit_answer;
    // What the picture carries before the sound, while it flows, and once it stopped.
    std::array<Bytes, 3> expected;
  };
  const Case cases[] = {{"taken", take, {without_sound, with_sound, without_sound}},
                        {"declined", nullptr, {std::nullopt, std::nullopt, std::nullopt}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRuntime runtime;
    ViewedConnection viewed(runtime, {.ssrcs = kSsrcs, .loopback_only = true}, kPlayoutDelayExtension,
                            c.edit_answer);
    const std::string failure = viewed.wait_connected(30s);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto video = picture();
    const auto audio = sound();
    std::array<std::size_t, 3> ends{};  // packets received by the end of each phase
    auto instant = std::chrono::steady_clock::now();
    for (int phase = 0; phase < 3; ++phase) {
      for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_until(instant);
        if (phase == 1) {
          ASSERT_TRUE(viewed.connection().audio_track()->write_sample(audio, 20ms, instant));
        }
        ASSERT_TRUE(viewed.connection().video_track()->write_sample(video, 20ms, instant));
        instant += 20ms;
      }
      std::this_thread::sleep_for(200ms);
      ends[phase] = viewed.viewer().packets(kSsrcs.video).size();
      // The sound counts as flowing for half a second after its last sample.
      if (phase == 1) instant += 600ms;
      instant = std::max(instant, std::chrono::steady_clock::now());
    }
    const auto packets = viewed.viewer().packets(kSsrcs.video);
    for (int phase = 0; phase < 3; ++phase) {
      const std::size_t from = phase == 0 ? 0 : ends[phase - 1];
      ASSERT_GE(ends[phase] - from, 10u) << "phase " << phase;
      for (std::size_t i = from; i < ends[phase]; ++i)
        EXPECT_EQ(packets[i].extension, c.expected[phase]) << phase;
    }
  }
}

}  // namespace
}  // namespace cvx::rtc
