// Sound capture end to end on this machine: a private PulseAudio server, tone players, the real
// audio thread with libopus, and a frequency check of the decoded packets.

#include <gtest/gtest.h>
#include <opus.h>
#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "media/audio.h"
#include "media/linux/audio_test_processes.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;

constexpr double kToneA = 440;
constexpr double kToneB = 1250;

// Runs the real audio thread body and gathers what it hands out.
class Capture {
 public:
  Capture(AudioMode mode, std::uint32_t pid) {
    AudioCaptureConfig config;
    config.mode = mode;
    config.pid = pid;
    config.packet_sink = [this](OpusPacket packet) {
      std::lock_guard lock(mutex_);
      packets_.push_back(std::move(packet));
      changed_.notify_all();
    };
    config.error_sink = [this](std::string text) {
      std::lock_guard lock(mutex_);
      errors_.push_back(std::move(text));
      changed_.notify_all();
    };
    stop_ = config.stop;
    thread_ =
        std::thread([config = std::move(config)]() mutable { run_process_audio_capture(std::move(config)); });
  }
  ~Capture() { finish(); }

  // Waits (generously) until `count` packets have come, or an error.
  bool wait_for_packets(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return packets_.size() >= count || !errors_.empty(); }) &&
           errors_.empty();
  }

  void finish() {
    stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }

  std::vector<OpusPacket> packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<OpusPacket> packets_;
  std::vector<std::string> errors_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// The left channel of the last second of the decoded stream.
std::vector<double> last_second(const std::vector<OpusPacket>& packets) {
  int error = 0;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(opus_decoder_create(48000, 2, &error),
                                                               opus_decoder_destroy);
  std::vector<double> left;
  std::vector<std::int16_t> pcm(5760 * 2);
  for (const OpusPacket& packet : packets) {
    const int frames = opus_decode(decoder.get(), packet.bytes.data(),
                                   static_cast<opus_int32>(packet.bytes.size()), pcm.data(), 5760, 0);
    EXPECT_EQ(frames, 960);
    for (int i = 0; i < frames; ++i) left.push_back(pcm[2 * static_cast<std::size_t>(i)]);
  }
  if (left.size() > 48000) left.erase(left.begin(), left.end() - 48000);
  return left;
}

// Whether every 20 ms block of the signal carries sound.
bool continuous(const std::vector<double>& signal) {
  if (signal.size() < 48000) return false;
  for (std::size_t i = 0; i + 960 <= signal.size(); i += 960) {
    double peak = 0;
    for (std::size_t j = i; j < i + 960; ++j) peak = std::max(peak, std::abs(signal[j]));
    if (peak < 1000) return false;
  }
  return true;
}

// The last second once the capture runs steadily: a sink that was running with a long buffer
// before the capture started delivers its first second or two in bursts.
std::vector<double> steady_second(Capture& capture, std::size_t from) {
  std::size_t want = from + 50;
  std::vector<double> signal;
  for (int round = 0; round < 20; ++round, want += 25) {
    if (!capture.wait_for_packets(want)) break;
    signal = last_second(capture.packets());
    if (continuous(signal)) break;
  }
  return signal;
}

// The tone's amplitude in each 100 ms block, sorted: a capture glitch spoils only its block.
std::vector<double> block_amplitudes(const std::vector<double>& signal, double frequency) {
  std::vector<double> amplitudes;
  for (std::size_t i = 0; i + 4800 <= signal.size(); i += 4800) {
    const std::vector<double> block(signal.begin() + static_cast<std::ptrdiff_t>(i),
                                    signal.begin() + static_cast<std::ptrdiff_t>(i + 4800));
    amplitudes.push_back(test::tone_amplitude(block, frequency));
  }
  std::sort(amplitudes.begin(), amplitudes.end());
  return amplitudes;
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start (scripts/setup installs it)";
    tone_a_ = server_.dir() / "a.wav";
    tone_b_ = server_.dir() / "b.wav";
    test::write_tone_wav(tone_a_, kToneA, 20);
    test::write_tone_wav(tone_b_, kToneB, 20);
  }

  // A shell whose child plays `wav`: the sound comes from a descendant of the returned process.
  std::unique_ptr<test::ChildProcess> play_under_shell(const std::filesystem::path& wav, int stdin_fd = -1,
                                                       bool wait_for_line = false) {
    const std::string script = std::string(wait_for_line ? "read line; " : "") +
                               "paplay --latency-msec=30 '" + wav.string() + "'; true";
    return std::make_unique<test::ChildProcess>(std::vector<std::string>{"sh", "-c", script},
                                                std::vector<std::string>{}, stdin_fd);
  }

  test::PrivatePulseServer server_;
  std::filesystem::path tone_a_, tone_b_;
};

TEST_F(PulseCapture, IncludeTreeFollowsALateSinkInputOfADescendantAndNothingElse) {
  int trigger[2];
  ASSERT_EQ(pipe(trigger), 0);
  auto tree = play_under_shell(tone_a_, trigger[0], /*wait_for_line=*/true);
  close(trigger[0]);
  auto other = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{"paplay", "--latency-msec=30", tone_b_.string()});
  ASSERT_TRUE(server_.wait_for_sink_inputs(1));

  Capture capture(AudioMode::IncludeProcessTree, static_cast<std::uint32_t>(tree->pid()));
  ASSERT_TRUE(capture.wait_for_packets(10)) << ::testing::PrintToString(capture.errors());
  // Nothing of the tree plays yet: silence, and none of the other player's tone.
  const auto before = last_second(capture.packets());
  EXPECT_LT(block_amplitudes(before, kToneB).back(), 50);

  ASSERT_EQ(write(trigger[1], "\n", 1), 1);  // now the shell starts its player
  close(trigger[1]);
  ASSERT_TRUE(server_.wait_for_sink_inputs(2));
  const auto signal = steady_second(capture, capture.packets().size());
  capture.finish();
  ASSERT_TRUE(capture.errors().empty()) << ::testing::PrintToString(capture.errors());

  const auto a = block_amplitudes(signal, kToneA);
  const auto b = block_amplitudes(signal, kToneB);
  ASSERT_EQ(a.size(), 10u);
  // The tone plays at amplitude 8000.
  EXPECT_GT(a[5], 6000) << "the tree's tone is missing";
  EXPECT_LT(b.back(), 400) << "the other player's tone leaked in";
}

TEST_F(PulseCapture, ExcludeTreeGetsEveryOtherPlayerOnly) {
  auto tree = play_under_shell(tone_a_);
  auto other = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{"paplay", "--latency-msec=30", tone_b_.string()});
  ASSERT_TRUE(server_.wait_for_sink_inputs(2));

  Capture capture(AudioMode::ExcludeProcessTree, static_cast<std::uint32_t>(tree->pid()));
  const auto signal = steady_second(capture, 0);
  capture.finish();
  ASSERT_TRUE(capture.errors().empty()) << ::testing::PrintToString(capture.errors());

  const auto a = block_amplitudes(signal, kToneA);
  const auto b = block_amplitudes(signal, kToneB);
  ASSERT_EQ(b.size(), 10u);
  EXPECT_GT(b[5], 6000) << "the other player's tone is missing";
  EXPECT_LT(a.back(), 400) << "the excluded tree's tone leaked in";
}

TEST_F(PulseCapture, LosingTheServerEndsTheThreadWithItsError) {
  Capture capture(AudioMode::ExcludeProcessTree, 1);
  ASSERT_TRUE(capture.wait_for_packets(5)) << ::testing::PrintToString(capture.errors());
  server_.kill_server();
  EXPECT_FALSE(capture.wait_for_packets(1'000'000));
  const auto errors = capture.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("PulseAudio: ")) << errors[0];
}

TEST(PulseCaptureWithoutServer, ActivationFailsWithTheServersAnswer) {
  setenv("PULSE_SERVER", "unix:/nonexistent/cvx-no-such-socket", 1);
  Capture capture(AudioMode::ExcludeProcessTree, 1);
  capture.finish();
  ASSERT_EQ(capture.errors().size(), 1u);
  EXPECT_EQ(capture.errors()[0], "ativação da captura de som: PulseAudio: Connection refused");
  EXPECT_TRUE(capture.packets().empty());
}

TEST(PulseCaptureWithoutServer, SpawnedThreadIsNamedAudioAndReportsThroughItsSink) {
  setenv("PULSE_SERVER", "unix:/nonexistent/cvx-no-such-socket", 1);
  std::mutex mutex;
  std::condition_variable reported;
  std::optional<std::pair<std::string, std::string>> report;  // thread name, text
  AudioCaptureConfig config;
  config.mode = AudioMode::IncludeProcessTree;
  config.pid = 1;
  config.error_sink = [&](std::string text) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    report.emplace(name, std::move(text));
    reported.notify_all();
  };
  ASSERT_TRUE(spawn_audio_thread(std::move(config)));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(reported.wait_for(lock, 60s, [&] { return report.has_value(); }));
  EXPECT_EQ(report->first, "audio");
  EXPECT_TRUE(report->second.starts_with("ativação da captura de som: ")) << report->second;
}

}  // namespace
}  // namespace cvx::media
