// A live's sound end to end: a tone player on a private PulseAudio server, the program's real
// sound choice and audio thread, the community server stand-in and a headless Chromium viewer
// whose jitter buffer must not conceal once the packets flow.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "live/live_thread.h"
#include "media/linux/audio_test_processes.h"
#include "rtc/browser_harness.h"
#include "support/prerequisites.h"

namespace cvx::live {
namespace {

using namespace std::chrono_literals;
using rtc::testing::uint_member;

// A tone player that is no descendant of this process (like a game the host plays), so the
// live's "everything but this program" capture hears it. Killed when dropped.
class DetachedTonePlayer {
 public:
  explicit DetachedTonePlayer(const std::filesystem::path& wav) {
    // The shell that starts it exits at once, so the player is handed to init.
    const std::string out = test::run_and_read("paplay --latency-msec=30 '" + wav.string() +
                                               "' </dev/null >/dev/null 2>&1 & echo $!");
    try {
      pid_ = std::stoi(out);
    } catch (...) {
      pid_ = -1;
    }
  }
  ~DetachedTonePlayer() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  DetachedTonePlayer(const DetachedTonePlayer&) = delete;
  DetachedTonePlayer& operator=(const DetachedTonePlayer&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// The program's media ports, except that the picture comes from the x264 test source: the sound
// path is what this test is about, and it needs no display.
MediaPorts ports_with_test_picture() {
  MediaPorts ports = program_media_ports();
  ports.spawn_video = [](media::VideoConfig, core::Receiver<media::VideoCommand> commands,
                         core::BoundedSender<media::EncodedVideoFrame> sender, VideoStatusCallback) {
    return VideoThreadHandle::start(
        [commands = std::move(commands), sender = std::move(sender)]() mutable -> VideoThreadResult {
          auto [unused_audio, unused_receiver] = core::make_bounded_channel<media::OpusPacket>(1);
          rtc::testing::MediaSource source(sender, unused_audio,
                                           rtc::testing::MediaSourceOptions{.replay = true});
          while (auto command = commands.receive_blocking()) {
            if (command->kind() == media::VideoCommand::Kind::Stop) break;
          }
          return false;
        });
  };
  return ports;
}

// What the viewer's receiving side reports, stamped with the viewer's own clock: on a busy
// machine its stats arrive late, and its sound output pulls samples more slowly than real time,
// so neither the test's clock nor the samples played tell whether the program's sound flows.
struct AudioFigures {
  double at_ms = 0;
  std::uint64_t packets = 0;
  std::uint64_t concealed = 0;
  std::uint64_t received = 0;  // samples played out, concealed ones included
  double played_s = 0;
  double energy = 0;  // the sum of squared levels over the samples played, in seconds
};

double number_member(const core::json::Value& object, std::string_view key) {
  const auto* members = object.as_object();
  if (!members) return 0;
  for (const auto& [name, value] : *members) {
    if (name != key) continue;
    if (const auto* i = value.as_integer()) return i->negative ? 0 : static_cast<double>(i->magnitude);
    if (const auto* r = std::get_if<core::json::Real>(&value.data)) return r->value;
  }
  return 0;
}

std::optional<AudioFigures> audio_figures(rtc::testing::Viewers& viewers) {
  auto stats = viewers.last_stats(0);
  if (!stats || number_member(*stats, "audioTimestamp") <= 0) return std::nullopt;
  return AudioFigures{
      number_member(*stats, "audioTimestamp"),       uint_member(*stats, "audioPackets"),
      uint_member(*stats, "concealedSamples"),       uint_member(*stats, "totalSamplesReceived"),
      number_member(*stats, "totalSamplesDuration"), number_member(*stats, "totalAudioEnergy")};
}

// Packets per second between two readings, on the viewer's clock (the program sends 50).
double packet_rate(const AudioFigures& from, const AudioFigures& to) {
  const double seconds = (to.at_ms - from.at_ms) / 1000.0;
  return seconds > 0 ? static_cast<double>(to.packets - from.packets) / seconds : 0;
}

TEST(LiveSound, ViewerHearsTheToneWithoutConcealmentOnceSteady) {
  CVX_REQUIRE_PREREQUISITE(rtc::testing::browser_tools_available(),
                           "node, the tools' packages or Chromium are missing");
  test::PrivatePulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << "the private PulseAudio server did not start (scripts/setup installs it)";
  const auto wav = pulse.dir() / "tone.wav";
  test::write_tone_wav(wav, 440, 120);
  DetachedTonePlayer player(wav);
  ASSERT_TRUE(player.started());
  ASSERT_TRUE(pulse.wait_for_sink_inputs(1)) << "the tone player never reached the sound server";

  rtc::testing::CommunityServer server("{}");
  LiveParams params{.source = media::CaptureSource{media::CaptureSource::Monitor{0}}};
  params.fps = 30;
  params.bitrate_kbps = 1500;
  params.access = ServerAccess{ServerAccess::Link{server.ws_url(), std::nullopt}};
  params.audio = true;
  params.auto_admit = true;
  LiveTuning tuning;
  tuning.media = ports_with_test_picture();
  tuning.rtc.loopback_only = true;
  auto status = std::make_shared<SharedLiveStatus>();
  auto commands = start_live(std::move(params), status, RepaintCallback([] {}), std::move(tuning));

  auto wait_until = [](auto&& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  std::string url;
  ASSERT_TRUE(wait_until([&] { return !(url = status->snapshot().viewer_url).empty(); }, 60s))
      << "the live never went on air";
  // No Discord here: the whole machine's sound but this program's, which includes the player.
  // The sound is chosen just after the room is ready.
  std::string label;
  EXPECT_TRUE(wait_until([&] { return !(label = status->snapshot().audio_label).empty(); }, 30s));
  EXPECT_EQ(label, "som do PC (Discord fechado)");

  {
    rtc::testing::Viewers viewers(url, 1, "Ouvinte", /*until_frames=*/1'000'000'000, /*timeout_s=*/600);
    // Steady: a few seconds of packets in, and (nearly) a second's worth in the last second.
    std::optional<AudioFigures> steady;
    std::uint64_t last_packets = 0;
    double last_rate = 0;
    ASSERT_TRUE(wait_until(
        [&] {
          auto before = audio_figures(viewers);
          if (!before || (last_packets = before->packets) < 150) return false;
          std::this_thread::sleep_for(1s);
          auto after = audio_figures(viewers);
          if (!after || after->at_ms - before->at_ms < 500) return false;
          if ((last_rate = packet_rate(*before, *after)) < 45) return false;
          steady = after;
          return true;
        },
        120s))
        << "audio packets never flowed steadily to the viewer: " << last_packets << " packets, " << last_rate
        << " a second at the end";

    // The measurement window: 5 s on the viewer's clock.
    std::optional<AudioFigures> end;
    ASSERT_TRUE(wait_until(
        [&] {
          end = audio_figures(viewers);
          return end && end->at_ms - steady->at_ms >= 5000;
        },
        60s));
    // The flow itself: a live whose sound stops is not concealed by the viewer (it goes quiet).
    EXPECT_GE(packet_rate(*steady, *end), 45.0) << "the packets stopped flowing";
    // Under 2 % of what was played may be concealed, which allows a scheduling hiccup or two on a
    // busy machine and no more.
    const std::uint64_t received = end->received - steady->received;
    const std::uint64_t concealed = end->concealed - steady->concealed;
    EXPECT_GT(received, 0u) << "the viewer stopped playing the sound";
    EXPECT_LT(static_cast<double>(concealed), 0.02 * static_cast<double>(received))
        << concealed << " of " << received << " samples concealed";
    // And what was played is the tone (its mean square level is about 0.06), not silence. This
    // holds however slowly a busy viewer plays.
    const double played = end->played_s - steady->played_s;
    ASSERT_GT(played, 0.0);
    EXPECT_GT((end->energy - steady->energy) / played, 0.02) << "the viewer hears no tone";
  }

  commands.send(LiveCommand{LiveCommand::End{}});
  EXPECT_TRUE(wait_until(
      [&] { return std::holds_alternative<LivePhase::Ended>(status->snapshot().phase.value); }, 60s));
  for (const auto& e : status->snapshot().events) EXPECT_FALSE(e.starts_with("som:")) << e;
}

}  // namespace
}  // namespace cvx::live
