/*
 * Tests run_process_audio_capture against a scripted fake sound system. FakePlatform,
 * FakeActivation, FakeStream and FakeScope share one Script, which holds the fake clock, the
 * queued packets and the stage where a failure is injected. It also keeps an ordered log of calls,
 * including the release entries written by destructors. FakeEncoder records each PCM frame with
 * the wait pass it was encoded in. The AudioThread fixture's run wires the fakes into the deps,
 * collects sent packets and reported texts, and returns them once the thread function returns;
 * tests end the loop deterministically by setting the shared stop flag inside a chosen wait or
 * from the clock.
 */
#include "media/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace cvx::media {
namespace {

using namespace std::chrono_literals;
using platform::AudioStage;

// The single error every injected failure returns; tests expect its text in the reported message,
// either alone or after a prefix.
const platform::PlatformError kFakeError{0x80004005, "Erro não especificado"};

struct FakePacket {
  std::vector<std::int16_t> samples;  // interleaved; frames = size / 2
  // When set, the buffer is flagged silent, and its samples must be encoded as zeros whatever they
  // hold.
  bool silent = false;
  // When set, get_buffer hands out a null data pointer with the packet's frame count; the capture
  // test expects those frames to become zeros too.
  bool null_data = false;
  // Play time put in the buffer; in the sound test the first packet must carry it as its captured
  // stamp.
  std::optional<platform::Clock::time_point> played;
};

// Shared record of what the audio thread did to the fake sound system.
struct Script {
  test::FakeClock clock;
  // Stage at which the matching fake call returns kFakeError; empty means every call succeeds.
  std::optional<AudioStage> fail_at;
  // When false, activate never calls its completion, so the thread must leave its activation wait
  // by timeout or by the stop flag.
  bool complete_activation = true;
  // Makes result succeed with a null stream instead of a FakeStream.
  bool null_interface = false;
  // Makes schedule_audio_thread fail, so no scheduling scope exists and no "release scheduling" is
  // logged.
  bool refuse_scheduling = false;
  std::optional<std::uint32_t> windows_build;  // nothing: not asked
  // Ordered log of calls and releases from every fake; tests compare it whole or search it for the
  // last step before teardown.
  std::vector<std::string> calls;
  // The timeout passed to each wait, in order.
  std::vector<platform::Clock::duration> waits;
  // Count of waits so far; wait increments it before on_wait runs, so the first wait is pass 1.
  int pass = 0;
  // Runs inside each wait, before the clock moves: may queue packets, stall, or set the stop flag.
  std::function<void(int pass)> on_wait;
  // How far the clock moves in a given pass; the stall tests make one pass 100 ms long.
  std::function<platform::Clock::duration(int pass)> wait_length = [](int) { return 10ms; };
  // Packets waiting to be read, front first; a wait reports Signalled only while this is
  // non-empty.
  std::deque<FakePacket> packets;
  // Frame count given to each release_buffer call, in order.
  std::vector<std::uint32_t> released;
};

// Loopback stream over the Script: reads go to the front packet and each release drops it, while
// the destructor logs "release stream" so tests see when the thread lets the stream go.
class FakeStream final : public platform::ILoopbackStream {
 public:
  explicit FakeStream(Script& script) : s_(script) {}
  ~FakeStream() override { s_.calls.push_back("release stream"); }

  // Checks that the thread asks for 48 kHz stereo 16-bit PCM, before any injected ClientInit
  // failure is returned.
  platform::AudioResult<void> open(const platform::PcmFormat& format) override {
    s_.calls.push_back("open");
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sample_rate, 48000u);
    EXPECT_EQ(format.bits_per_sample, 16);
    if (s_.fail_at == AudioStage::ClientInit)
      return platform::audio_error(AudioStage::ClientInit, kFakeError);
    return {};
  }
  platform::AudioResult<void> start() override {
    s_.calls.push_back("start");
    if (s_.fail_at == AudioStage::Start) return platform::audio_error(AudioStage::Start, kFakeError);
    return {};
  }
  // Runs on_wait before moving the clock, so packets queued or a stop set there belong to this
  // pass, and the clock then reads the pass's end time.
  platform::WaitOutcome wait(platform::Clock::duration timeout) override {
    s_.waits.push_back(timeout);
    ++s_.pass;
    if (s_.on_wait) s_.on_wait(s_.pass);
    s_.clock.advance(s_.wait_length(s_.pass));
    return s_.packets.empty() ? platform::WaitOutcome::TimedOut : platform::WaitOutcome::Signalled;
  }
  // Frames in the front packet at two samples per frame, e.g. 960 samples give 480; 0 means the
  // queue is empty.
  platform::AudioResult<std::uint32_t> next_packet_frames() override {
    if (s_.fail_at == AudioStage::Buffer) return platform::audio_error(AudioStage::Buffer, kFakeError);
    return s_.packets.empty() ? 0u : static_cast<std::uint32_t>(s_.packets.front().samples.size() / 2);
  }
  // Reads the front packet without checking the queue, so the thread must have seen a nonzero
  // frame count first.
  platform::AudioResult<platform::CaptureBuffer> get_buffer() override {
    const FakePacket& p = s_.packets.front();
    return platform::CaptureBuffer{p.null_data ? nullptr : p.samples.data(),
                                   static_cast<std::uint32_t>(p.samples.size() / 2), p.silent, p.played};
  }
  // Drops the front packet whatever count is given; the count is only recorded.
  platform::AudioResult<void> release_buffer(std::uint32_t frames) override {
    s_.released.push_back(frames);
    s_.packets.pop_front();
    return {};
  }
  void stop() override { s_.calls.push_back("stop"); }

 private:
  Script& s_;
};

// Activation whose result logs "result" and then checks the four activation-time stages in order,
// returning the first one that matches fail_at; its destructor logs "release activation".
class FakeActivation final : public platform::IAudioActivation {
 public:
  explicit FakeActivation(Script& script) : s_(script) {}
  ~FakeActivation() override { s_.calls.push_back("release activation"); }

  platform::AudioResult<std::unique_ptr<platform::ILoopbackStream>> result() override {
    s_.calls.push_back("result");
    for (auto stage : {AudioStage::ActivationQuery, AudioStage::ActivationResult, AudioStage::ActivationEmpty,
                       AudioStage::ClientInterface}) {
      if (s_.fail_at == stage) return platform::audio_error(stage, kFakeError);
    }
    if (s_.null_interface) return nullptr;
    return std::make_unique<FakeStream>(s_);
  }

 private:
  Script& s_;
};

// Token whose destructor logs its end text, so the order of "release scheduling" and "leave
// thread" shows the order in which the thread drops its scopes.
class FakeScope final : public platform::IAudioThreadScope {
 public:
  FakeScope(Script& script, std::string end) : s_(script), end_(std::move(end)) {}
  ~FakeScope() override { s_.calls.push_back(end_); }

 private:
  Script& s_;
  std::string end_;
};

// Platform entry points for thread init, scheduling and activation; each logs itself before any
// injected failure is checked.
class FakePlatform final : public platform::IAudioPlatform {
 public:
  explicit FakePlatform(Script& script) : s_(script) {}

  platform::AudioResult<std::unique_ptr<platform::IAudioThreadScope>> init_thread() override {
    s_.calls.push_back("init");
    if (s_.fail_at == AudioStage::ThreadInit)
      return platform::audio_error(AudioStage::ThreadInit, kFakeError);
    return std::make_unique<FakeScope>(s_, "leave thread");
  }
  platform::AudioResult<std::unique_ptr<platform::IAudioThreadScope>> schedule_audio_thread() override {
    s_.calls.push_back("schedule");
    if (s_.refuse_scheduling) return platform::audio_error(AudioStage::Scheduling, kFakeError);
    return std::make_unique<FakeScope>(s_, "release scheduling");
  }
  // The logged text carries pid and mode, so tests see what the thread asked to capture.
  platform::AudioResult<std::unique_ptr<platform::IAudioActivation>> activate(
      const platform::LoopbackParams& params, std::function<void()> completed) override {
    s_.calls.push_back(fmt_params(params));
    if (s_.fail_at == AudioStage::ActivationCall) {
      return platform::audio_error(AudioStage::ActivationCall, kFakeError);
    }
    if (s_.complete_activation) {
      completed();
      completed();  // a second completion must be harmless
    }
    return std::make_unique<FakeActivation>(s_);
  }

 private:
  // E.g. pid 4242 in IncludeProcessTree logs "activate pid 4242 mode 0"; the tests show
  // ExcludeProcessTree as mode 1.
  static std::string fmt_params(const platform::LoopbackParams& p) {
    return "activate pid " + std::to_string(p.target_pid) + " mode " +
           std::to_string(static_cast<std::uint32_t>(p.mode));
  }
  Script& s_;
};

// Records every frame handed to it and the pass it was encoded in.
struct EncoderLog {
  std::vector<PcmFrame> frames;
  // The Script's pass at each encode, parallel to frames.
  std::vector<int> passes;
  std::vector<int> results;  // per frame index: the encoder's answer (default 3 bytes)
  bool destroyed = false;
  // Points into the Script's call log so the encoder's destruction lands in the same sequence; run
  // sets it before any encoder exists.
  std::vector<std::string>* calls = nullptr;
};

class FakeEncoder final : public AudioEncoder {
 public:
  FakeEncoder(EncoderLog& log, const Script& script) : log_(log), script_(script) {}
  ~FakeEncoder() override {
    log_.destroyed = true;
    log_.calls->push_back("destroy encoder");
  }
  // Expects a 4000-byte output and writes `result` bytes, each equal to the frame index plus one,
  // so frame 0 gives {1, 1, 1} and frame 9 gives {10, 10, 10}; a zero or negative answer writes
  // nothing.
  int encode(const PcmFrame& frame, std::span<std::uint8_t> out) override {
    EXPECT_EQ(out.size(), 4000u);
    const std::size_t index = log_.frames.size();
    log_.frames.push_back(frame);
    log_.passes.push_back(script_.pass);
    const int result = index < log_.results.size() ? log_.results[index] : 3;
    for (int i = 0; i < result; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(index + 1);
    return result;
  }

 private:
  EncoderLog& log_;
  const Script& script_;
};

struct Outcome {
  std::vector<OpusPacket> packets;
  std::vector<std::string> errors;
};

// Each test configures script_, encoder_log_ and the overrides below, then calls run once per
// case.
class AudioThread : public ::testing::Test {
 protected:
  Outcome run(AudioMode mode = AudioMode::IncludeProcessTree, std::uint32_t pid = 4242) {
    // Set first so that "destroy encoder" is logged into the current Script.
    encoder_log_.calls = &script_->calls;
    Outcome outcome;
    AudioCaptureConfig config;
    config.mode = mode;
    config.pid = pid;
    // Both sinks fill the local outcome, which is returned after run_process_audio_capture
    // returns.
    config.packet_sink = [&](OpusPacket packet) { outcome.packets.push_back(std::move(packet)); };
    config.error_sink = [&](std::string text) { outcome.errors.push_back(std::move(text)); };
    // Keeps the config's stop flag so that stop_at_pass and StopAfterClock can set it during the
    // run.
    stop_ = config.stop;
    if (stop_before_) stop_->store(true);
    FakePlatform platform(*script_);
    // A test clock, when set, replaces the Script's clock; windows_build stays empty unless the
    // Script names a build.
    AudioCaptureDeps deps{&platform, clock_ ? clock_ : &script_->clock, open_encoder_, {}};
    if (script_->windows_build) deps.windows_build = [build = *script_->windows_build] { return build; };
    // The default factory logs "create encoder" so the tests see where the encoder is made among
    // the other steps.
    if (!deps.open_encoder) {
      deps.open_encoder = [&]() -> core::Result<std::unique_ptr<AudioEncoder>> {
        script_->calls.push_back("create encoder");
        return std::make_unique<FakeEncoder>(encoder_log_, *script_);
      };
    }
    run_process_audio_capture(std::move(config), deps);
    return outcome;
  }

  // The stop comes during the wait after `last_pass`: that pass's frames were all sent.
  void stop_at_pass(int last_pass) {
    auto previous = script_->on_wait;
    script_->on_wait = [this, last_pass, previous](int pass) {
      if (previous) previous(pass);
      if (pass == last_pass + 1) stop_->store(true);
    };
  }

  // E.g. passes {2, 3, 3, 3, 3, 3, 5} give {{2, 1}, {3, 5}, {5, 1}}.
  std::map<int, int> frames_per_pass() const {
    std::map<int, int> counts;
    for (int pass : encoder_log_.passes) ++counts[pass];
    return counts;
  }

  // Held by pointer so that a table-driven test can start each case with a fresh Script.
  std::unique_ptr<Script> script_ = std::make_unique<Script>();
  bool stop_before_ = false;
  EncoderLog encoder_log_;
  std::function<core::Result<std::unique_ptr<AudioEncoder>>()> open_encoder_;
  // Empty until run copies it from the config.
  std::shared_ptr<std::atomic<bool>> stop_;
  platform::IClock* clock_ = nullptr;  // the script's clock when unset
};

// The script's clock, which sets the thread's stop flag once `after` has passed on it.
class StopAfterClock final : public platform::IClock {
 public:
  StopAfterClock(test::FakeClock& clock, std::shared_ptr<std::atomic<bool>>& stop,
                 platform::Clock::duration after)
      : clock_(clock), stop_(stop), at_(clock.now() + after) {}
  platform::Clock::time_point now() override { return clock_.now(); }
  // Sets the flag only after sleeping, on the first sleep that reaches the deadline.
  void sleep_for(platform::Clock::duration duration) override {
    clock_.sleep_for(duration);
    if (clock_.now() >= at_) stop_->store(true);
  }

 private:
  test::FakeClock& clock_;
  // A reference to the fixture's pointer rather than a copy, since that pointer is still empty
  // when the clock is built and is filled only by run.
  std::shared_ptr<std::atomic<bool>>& stop_;
  platform::Clock::time_point at_;
};

TEST_F(AudioThread, SilenceStillYieldsOneZeroFrameEvery20Ms) {
  const auto started = script_->clock.now();
  // 20 waits of 10 ms make 200 ms, so each of the ten frames covering 0 to 200 ms goes out once
  // its 20 ms have passed, in passes 2 to 20.
  stop_at_pass(20);  // 20 waits of 10 ms
  const Outcome outcome = run();

  EXPECT_TRUE(outcome.errors.empty());
  ASSERT_EQ(encoder_log_.frames.size(), 10u);
  for (const PcmFrame& frame : encoder_log_.frames) {
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](std::int16_t s) { return s == 0; }));
  }
  // One frame falls due on every second 10 ms pass, and none runs early.
  EXPECT_EQ(encoder_log_.passes, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
  ASSERT_EQ(outcome.packets.size(), 10u);
  EXPECT_EQ(outcome.packets[0].bytes, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(outcome.packets[9].bytes, (std::vector<std::uint8_t>{10, 10, 10}));
  // On an even time line from the start.
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(outcome.packets[i].captured - started, static_cast<int>(i) * 20ms) << i;
  }
  // Every wait is capped at 10 ms.
  for (auto wait : script_->waits) EXPECT_EQ(wait, 10ms);
  // Setup runs in order and teardown unwinds in reverse; the activation is released before the
  // stream is opened.
  EXPECT_EQ(script_->calls, (std::vector<std::string>{
                                "init", "schedule", "activate pid 4242 mode 0", "result",
                                "release activation", "open", "start", "create encoder", "stop",
                                "destroy encoder", "release stream", "release scheduling", "leave thread"}));
}

TEST_F(AudioThread, StallIsCaughtUpBackToBackOnTheGrid) {
  // Pass 3 returns 100 ms late: frames 2 to 6 fall due together.
  script_->wait_length = [](int pass) { return pass == 3 ? 100ms : 10ms; };
  stop_at_pass(6);
  run();
  // Pass 2 ends at 20 ms and pass 3 at 120 ms, so the frames ending at 40 to 120 ms all go in pass
  // 3; pass 5 ends at 140 ms with the next frame, and pass 6, ending at 150 ms, has none due.
  EXPECT_EQ(frames_per_pass(), (std::map<int, int>{{2, 1}, {3, 5}, {5, 1}}));
}

TEST_F(AudioThread, AStopSeenWithFramesDueSendsNoneOfThem) {
  // Pass 3 returns 100 ms late with the stop set during it: its five frames never go, since the
  // sound chosen after this thread may already be sending.
  script_->wait_length = [](int pass) { return pass == 3 ? 100ms : 10ms; };
  stop_at_pass(2);
  const Outcome outcome = run();
  // The flag is set during the 100 ms pass 3, so only pass 2's frame ever reached the encoder.
  EXPECT_EQ(frames_per_pass(), (std::map<int, int>{{2, 1}}));
  EXPECT_EQ(outcome.packets.size(), 1u);
}

TEST_F(AudioThread, CapturedSoundIsEncodedInOrderAndSilentBuffersCountAsZeros) {
  std::vector<std::int16_t> sound(1920);
  // Values 1 to 1920, so any reordered or dropped sample shows in the comparison.
  std::iota(sound.begin(), sound.end(), 1);
  const std::vector<std::int16_t> noise(960, 1234);
  const auto started = script_->clock.now();
  script_->on_wait = [&](int pass) {
    if (pass == 1) {
      // Two packets of 480 frames: one 20 ms frame of sound, played from the start on.
      script_->packets.push_back({{sound.begin(), sound.begin() + 960}, false, false, started});
      script_->packets.push_back({{sound.begin() + 960, sound.end()}, false, false, started + 10ms});
    }
    if (pass == 3) {
      script_->packets.push_back({noise, /*silent=*/true});  // its data means nothing
      script_->packets.push_back({noise, false, /*null_data=*/true});
      // A single one-frame packet: the third frame holds it and is then padded with zeros.
      script_->packets.push_back({{7, 7}});
    }
  };
  stop_at_pass(8);
  const Outcome outcome = run();

  EXPECT_TRUE(outcome.errors.empty());
  // Each packet is released with its full count, including the silent and null-data ones.
  EXPECT_EQ(script_->released, (std::vector<std::uint32_t>{480, 480, 480, 480, 1}));
  ASSERT_EQ(encoder_log_.frames.size(), 3u);
  // Each frame goes in the pass it became whole; what is left goes with zeros once no more came
  // for a frame's length and a late delivery's allowance.
  EXPECT_EQ(encoder_log_.passes, (std::vector<int>{1, 3, 7}));
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), encoder_log_.frames[0].begin()));
  // 960 + 960 silent samples, then the two real ones and zeros.
  PcmFrame second{};
  EXPECT_EQ(encoder_log_.frames[1], second);
  PcmFrame third{};
  third[0] = 7;
  third[1] = 7;
  EXPECT_EQ(encoder_log_.frames[2], third);
  // The first packet is stamped when its sound played.
  ASSERT_EQ(outcome.packets.size(), 3u);
  EXPECT_EQ(outcome.packets[0].captured, started);
}

TEST_F(AudioThread, EncodingErrorCostsOnlyItsPacket) {
  // Frames 2 and 3 get a negative and a zero answer, so only frames 1 and 4 become packets, and no
  // error is reported.
  encoder_log_.results = {3, -3, 0, 3};
  // Eight 10 ms passes make four 20 ms frames.
  stop_at_pass(8);
  const Outcome outcome = run();
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(encoder_log_.frames.size(), 4u);
  ASSERT_EQ(outcome.packets.size(), 2u);
  EXPECT_EQ(outcome.packets[0].bytes, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(outcome.packets[1].bytes, (std::vector<std::uint8_t>{4, 4, 4}));
}

TEST_F(AudioThread, StopSetBeforeTheLoopEndsWithoutPacketsOrReport) {
  // Any wait fails the test, which shows the loop checks the flag before its first wait.
  script_->on_wait = [](int) { ADD_FAILURE() << "waited after stop"; };
  stop_before_ = true;
  const Outcome outcome = run(AudioMode::ExcludeProcessTree, 7);

  EXPECT_TRUE(outcome.packets.empty());
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_TRUE(encoder_log_.destroyed);
  // Setup and teardown still run in full; ExcludeProcessTree shows as mode 1.
  EXPECT_EQ(script_->calls, (std::vector<std::string>{"init", "schedule", "activate pid 7 mode 1", "result",
                                                      "release activation", "open", "start", "create encoder",
                                                      "stop", "destroy encoder", "release stream",
                                                      "release scheduling", "leave thread"}));
}

TEST_F(AudioThread, StopDuringAnActivationThatNeverCompletesEndsTheWaitWithoutReport) {
  script_->complete_activation = false;
  const auto start = script_->clock.now();
  // Sets the flag once 100 ms have passed while the thread sleeps between polls of the activation
  // signal.
  StopAfterClock clock(script_->clock, stop_, 100ms);
  clock_ = &clock;
  const Outcome outcome = run();

  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_TRUE(outcome.packets.empty());
  // The wait looked at the stop on each of its polls, not after its 5 s.
  EXPECT_GE(script_->clock.now() - start, 100ms);
  EXPECT_LT(script_->clock.now() - start, 200ms);
  // No "result" or "open" appears: the thread drops the activation without reading it.
  EXPECT_EQ(script_->calls,
            (std::vector<std::string>{"init", "schedule", "activate pid 4242 mode 0", "release activation",
                                      "release scheduling", "leave thread"}));
}

TEST_F(AudioThread, RefusedSchedulingLeavesTheCaptureRunning) {
  script_->refuse_scheduling = true;
  stop_at_pass(4);
  const Outcome outcome = run();
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(outcome.packets.size(), 2u);
  // A refused scheduling leaves no scope, so there is nothing to release and nothing is reported.
  EXPECT_EQ(std::count(script_->calls.begin(), script_->calls.end(), "release scheduling"), 0);
}

TEST_F(AudioThread, WindowsBeforeProcessLoopbackIsToldSoBeforeActivating) {
  struct Case {
    std::uint32_t build;
    bool activates;
  };
  // Builds below 19041 are refused before activation with a report naming the build; build 0
  // activates as well.
  const Case cases[] = {{7601, false}, {18362, false}, {19040, false},
                        {19041, true}, {22631, true},  {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    // Fresh Script and log per case, since calls are compared per build.
    script_ = std::make_unique<Script>();
    encoder_log_ = EncoderLog{};
    script_->windows_build = c.build;
    stop_at_pass(2);
    const Outcome outcome = run();
    const bool activated =
        std::count(script_->calls.begin(), script_->calls.end(), "activate pid 4242 mode 0") == 1;
    EXPECT_EQ(activated, c.activates);
    if (c.activates) {
      EXPECT_TRUE(outcome.errors.empty());
    } else {
      EXPECT_EQ(outcome.errors, std::vector<std::string>{
                                    "captura de som por processo (precisa do Windows 10 2004 ou mais novo): "
                                    "este Windows é a compilação " +
                                    std::to_string(c.build)});
      // The thread still unwinds its scopes after the report, leaving the thread last.
      EXPECT_EQ(script_->calls.back(), "leave thread");
    }
  }
}

TEST_F(AudioThread, EachFailureEndsTheThreadWithItsTextAfterReleasing) {
  const std::string platform_text = kFakeError.text;
  struct Case {
    std::optional<AudioStage> stage;
    bool complete = true;
    bool null_interface = false;
    AudioMode mode = AudioMode::IncludeProcessTree;
    std::string text;
    std::string last_call;  // the last step the thread took before releasing
  };
  // Each case names the injected stage or condition, the exact report and the last step before
  // teardown. NoSound and an out-of-range mode both stop after init with "sem som", and a null
  // stream reports the same as an empty activation.
  const std::vector<Case> cases = {
      {AudioStage::ThreadInit, true, false, AudioMode::IncludeProcessTree, platform_text, "init"},
      {std::nullopt, true, false, AudioMode::NoSound, "sem som", "init"},
      {std::nullopt, true, false, static_cast<AudioMode>(7), "sem som", "init"},
      {AudioStage::ActivationCall, true, false, AudioMode::IncludeProcessTree,
       "captura de som por processo (precisa do Windows 10 2004 ou mais novo): " + platform_text,
       "activate pid 4242 mode 0"},
      {std::nullopt, false, false, AudioMode::IncludeProcessTree,
       "o Windows não respondeu à captura de som: a espera de 5 s pela ativação esgotou",
       "activate pid 4242 mode 0"},
      {AudioStage::ActivationQuery, true, false, AudioMode::IncludeProcessTree, platform_text, "result"},
      {AudioStage::ActivationResult, true, false, AudioMode::IncludeProcessTree,
       "ativação da captura de som: " + platform_text, "result"},
      {AudioStage::ActivationEmpty, true, false, AudioMode::IncludeProcessTree, "captura de som vazia",
       "result"},
      {std::nullopt, true, true, AudioMode::IncludeProcessTree, "captura de som vazia", "result"},
      {AudioStage::ClientInterface, true, false, AudioMode::IncludeProcessTree, platform_text, "result"},
      {AudioStage::ClientInit, true, false, AudioMode::IncludeProcessTree, platform_text, "open"},
      {AudioStage::Start, true, false, AudioMode::IncludeProcessTree, platform_text, "start"},
      {AudioStage::Buffer, true, false, AudioMode::IncludeProcessTree, platform_text, "create encoder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    script_ = std::make_unique<Script>();
    encoder_log_ = EncoderLog{};
    script_->fail_at = c.stage;
    script_->complete_activation = c.complete;
    script_->null_interface = c.null_interface;
    script_->packets.push_back({{1, 2}});  // so the capture loop reads
    const auto started = script_->clock.now();
    const Outcome outcome = run(c.mode);

    EXPECT_EQ(outcome.errors, std::vector<std::string>{c.text});
    EXPECT_TRUE(outcome.packets.empty());
    // Everything opened is released before the report, and a failed stream is never stopped.
    EXPECT_EQ(std::count(script_->calls.begin(), script_->calls.end(), "stop"), 0);
    const auto last = std::find(script_->calls.begin(), script_->calls.end(), c.last_call);
    ASSERT_NE(last, script_->calls.end());
    // After the last step, only releases, the encoder's destruction and leaving the thread may
    // follow; "schedule" is tolerated where init is the last step.
    for (auto it = last + 1; it != script_->calls.end(); ++it) {
      EXPECT_TRUE(it->starts_with("release") || *it == "destroy encoder" || *it == "leave thread" ||
                  (c.last_call == "init" && *it == "schedule"))
          << *it;
    }
    if (!c.complete) {
      // The activation that never completes must have waited out its full 5 s on the fake clock.
      EXPECT_GE(script_->clock.now() - started, 5s);
    }
  }
}

TEST_F(AudioThread, OpusThatWontOpenEndsTheThreadWithItsCode) {
  // The real factory at 44100 Hz fails to open; the report carries the code it returned, and the
  // stream is never stopped.
  open_encoder_ = [] { return create_opus_encoder(44100, 2); };
  const Outcome outcome = run();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{"Opus não abriu (-1)"});
  EXPECT_EQ(std::count(script_->calls.begin(), script_->calls.end(), "stop"), 0);
  EXPECT_EQ(script_->calls.back(), "leave thread");
}

TEST(ActivationSignal, OnlyTheFirstCompletionSignalsAndTheWaitEndsAt5SecondsOrAtTheStop) {
  test::FakeClock clock;
  ActivationSignal signal;
  const auto start = clock.now();
  // With no signal, the wait runs the full kAudioActivationWait of 5 s on the fake clock and
  // returns false.
  EXPECT_FALSE(signal.wait(clock, kAudioActivationWait));
  EXPECT_EQ(clock.now() - start, 5s);
  // The stop predicate turns true 30 ms into this second wait, which ends there and returns false.
  EXPECT_FALSE(signal.wait(clock, kAudioActivationWait, [&] { return clock.now() - start >= 5s + 30ms; }));
  EXPECT_EQ(clock.now() - start, 5s + 30ms);
  // Signalling twice is harmless, and a later wait returns true.
  signal.signal_audio_activated();
  signal.signal_audio_activated();
  EXPECT_TRUE(signal.signalled());
  EXPECT_TRUE(signal.wait(clock, kAudioActivationWait));
}

}  // namespace
}  // namespace cvx::media
