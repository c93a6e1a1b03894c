/*
 * Captures one process tree's sound on its own thread and sends it on as Opus packets. capture
 * sets up the thread's sound scope and checks the mode and the Windows build. It then activates
 * the loopback stream, polls up to 5 s for the system's completion, and opens and starts the
 * stream. After that it loops: it drains buffers into AudioFrames and encodes each due 20 ms frame
 * to packet_sink. A shared stop flag, set by the thread's stop_token callback, is checked in the
 * activation poll, between event waits and before each packet. The wrappers pass a failure to
 * error_sink and swallow exceptions.
 */
#include "media/audio.h"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/build_number.h"

namespace cvx::media {

namespace {

using platform::AudioError;
using platform::AudioStage;

constexpr std::string_view kActivationRefused =
    "captura de som por processo (precisa do Windows 10 2004 ou mais novo)";
constexpr std::string_view kActivationTimedOut = "o Windows não respondeu à captura de som";
constexpr std::string_view kActivationWaitExpired = "a espera de 5 s pela ativação esgotou";
constexpr std::string_view kActivationFailed = "ativação da captura de som";
constexpr std::string_view kActivationEmpty = "captura de som vazia";
constexpr std::string_view kNoSound = "sem som";
// Poll step of the activation wait: short next to the 5 s limit, long enough not to spin.
constexpr std::chrono::milliseconds kActivationPoll{1};

// Activation-call errors read as a refusal (too old a Windows). Result errors read as a failed
// activation, an empty result carries no cause, and any other stage passes the platform failure
// through unwrapped.
core::Failure audio_failure(const AudioError& error) {
  core::Failure cause = platform::to_failure(error.error);
  switch (error.stage) {
    case AudioStage::ActivationCall:
      return std::move(cause).wrapped(std::string(kActivationRefused));
    case AudioStage::ActivationResult:
      return std::move(cause).wrapped(std::string(kActivationFailed));
    case AudioStage::ActivationEmpty:
      return core::Failure{std::string(kActivationEmpty), {}};
    default:
      return cause;
  }
}

// With no flag, a stop counts as requested. The thread then never runs the capture loop's body and
// reports nothing once activation has completed.
bool stop_requested(const AudioCaptureConfig& config) {
  // Without a flag nobody could ever stop the thread.
  return !config.stop || config.stop->load();
}

// Start-up, then the capture loop. Everything it opened is released when it returns, so a
// failure is reported only after the release.
std::optional<core::Failure> capture(const AudioCaptureConfig& config, const AudioCaptureDeps& deps) {
  platform::IAudioPlatform& sound = *deps.platform;
  platform::IClock& clock = *deps.clock;

  // The returned scope is held in `scope` until capture returns.
  auto scope = sound.init_thread();
  if (!scope) return audio_failure(scope.error());

  // A refusal leaves the thread at its ordinary priority: the capture still works, if less surely.
  auto scheduled = sound.schedule_audio_thread();

  auto mode = loopback_mode_for(config.mode);
  if (!mode) return mode.error();

  // With no build reader the check is skipped. A build of 0 (unknown) also passes.
  if (deps.windows_build) {
    const std::uint32_t build = deps.windows_build();
    if (!process_loopback_available(build)) {
      return core::Failure{std::string(kActivationRefused),
                           {fmt::format("este Windows é a compilação {}", build)}};
    }
  }

  std::unique_ptr<platform::ILoopbackStream> stream;
  {
    // The callback holds its own reference to the signal, so it can still fire after this block
    // has dropped its copy.
    auto signal = std::make_shared<ActivationSignal>();
    auto activation = sound.activate({config.pid, *mode}, [signal] { signal->signal_audio_activated(); });
    if (!activation) return audio_failure(activation.error());
    // The call succeeded but handed back no operation object.
    if (!*activation) return core::Failure{std::string(kActivationRefused), {"nenhuma operação de ativação"}};

    // A false result means either a stop or the timeout. Re-reading the flag tells the two apart.
    if (!signal->wait(clock, kAudioActivationWait, [&config] { return stop_requested(config); })) {
      // Told to stop while the system had not answered: nothing to report.
      if (stop_requested(config)) return std::nullopt;
      return core::Failure{std::string(kActivationTimedOut), {std::string(kActivationWaitExpired)}};
    }
    // The result is read only after the completion was signalled.
    auto result = (*activation)->result();
    if (!result) return audio_failure(result.error());
    if (!*result) return core::Failure{std::string(kActivationEmpty), {}};
    stream = std::move(*result);
    // The operation object and the signal go here; a late completion finds the signal spent.
  }

  // If open or start fails, `stream` is released by its destructor on return.
  if (auto opened = stream->open(platform::PcmFormat{}); !opened) return audio_failure(opened.error());
  if (auto started = stream->start(); !started) return audio_failure(started.error());

  // Tests can inject an encoder. Otherwise a 48 kHz stereo libopus encoder is made.
  auto encoder = deps.open_encoder ? deps.open_encoder() : create_opus_encoder();
  if (!encoder) return encoder.error();
  // Success with a null encoder is turned into a failure.
  if (!*encoder) return core::Failure{"Opus não abriu (0)", {}};

  // The first made-up frame is due 20 ms after this instant.
  AudioFrames frames(clock.now());
  std::vector<TimedPcmFrame> due;
  std::vector<std::uint8_t> packet(kOpusPacketBufferBytes, 0);

  while (!stop_requested(config)) {
    // A timeout after 10 ms still reaches take below, so made-up frames keep flowing through
    // silence.
    if (stream->wait(kAudioEventWait) == platform::WaitOutcome::Signalled) {
      // Drains every packet the stream holds until it reports 0 frames.
      for (;;) {
        auto count = stream->next_packet_frames();
        if (!count) return audio_failure(count.error());
        if (*count == 0) break;
        auto buffer = stream->get_buffer();
        if (!buffer) return audio_failure(buffer.error());
        // Interleaved stereo: 480 frames give 960 samples, 10 ms at 48 kHz.
        const std::size_t samples = std::size_t{buffer->frames} * 2;
        // A silent or data-less buffer is queued as zeros of the same length, so the timing still
        // advances.
        if (buffer->data == nullptr || buffer->silent) {
          frames.push_silence(samples, buffer->played, clock.now());
        } else {
          frames.push({buffer->data, samples}, buffer->played, clock.now());
        }
        // Releases exactly the frame count that was obtained.
        if (auto released = stream->release_buffer(buffer->frames); !released) {
          return audio_failure(released.error());
        }
      }
    }

    frames.take(clock.now(), due);
    for (const TimedPcmFrame& frame : due) {
      // A stopped thread sends nothing more: the sound chosen after it may already be running, and
      // the two would overlap.
      if (stop_requested(config)) break;
      const int length = (*encoder)->encode(frame.samples, packet);
      // An encoding error costs only this frame's packet.
      if (length > 0 && static_cast<std::size_t>(length) <= packet.size() && config.packet_sink) {
        // The packet bytes are copied out with the frame's capture instant; `packet` is reused for
        // the next frame.
        config.packet_sink(OpusPacket{{packet.begin(), packet.begin() + length}, frame.captured});
      }
    }
  }

  // On the stop path the stream is stopped first, then the encoder and the stream are freed.
  // Failure returns leave this to the destructors.
  stream->stop();
  encoder->reset();
  stream.reset();
  return std::nullopt;
}

}  // namespace

// Only the first call sets signalled_. pending_ then turns any later call into a no-op, and
// signalled_ never resets.
void ActivationSignal::signal_audio_activated() {
  std::lock_guard lock(mutex_);
  if (!pending_) return;
  pending_ = false;
  signalled_ = true;
}

bool ActivationSignal::signalled() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

// Sleeps at most 1 ms per round, and never past the deadline. With a zero timeout it checks the
// signal and the stop once, then returns false.
bool ActivationSignal::wait(platform::IClock& clock, platform::Clock::duration timeout,
                            const std::function<bool()>& stopped) const {
  const auto deadline = clock.now() + timeout;
  for (;;) {
    if (signalled()) return true;
    if (stopped && stopped()) return false;
    const auto now = clock.now();
    if (now >= deadline) return false;
    clock.sleep_for(std::min<platform::Clock::duration>(kActivationPoll, deadline - now));
  }
}

// Build 19041 or newer, or 0 (unknown), is tried.
bool process_loopback_available(std::uint32_t windows_build) {
  return windows_build == 0 || windows_build >= kProcessLoopbackFirstBuild;
}

// Any mode other than the two capture modes means no sound is wanted.
core::Result<platform::LoopbackMode> loopback_mode_for(AudioMode mode) {
  switch (mode) {
    case AudioMode::ExcludeProcessTree:
      return platform::LoopbackMode::ExcludeTargetProcessTree;
    case AudioMode::IncludeProcessTree:
      return platform::LoopbackMode::IncludeTargetProcessTree;
    default:
      return core::fail(std::string(kNoSound));
  }
}

// The failure and its causes reach error_sink once, if a sink is set. Exceptions from capture or
// from either sink are swallowed.
void run_process_audio_capture(AudioCaptureConfig config, const AudioCaptureDeps& deps) {
  try {
    std::optional<core::Failure> failure = capture(config, deps);
    if (failure && config.error_sink) config.error_sink(failure->with_causes());
  } catch (...) {
    // A thread body never lets an exception out; the live goes on without sound.
  }
}

void run_process_audio_capture(AudioCaptureConfig config) {
  try {
    auto sound = platform::make_audio_platform();
    // Uses the real sound platform, which `sound` owns for the whole call, the steady clock, no
    // injected encoder (so libopus) and the build-number reader.
    AudioCaptureDeps deps{sound.get(), &platform::SteadyClock::instance(), {}, [] {
                            return platform::read_windows_build_number();
                          }};
    run_process_audio_capture(std::move(config), deps);
  } catch (...) {
  }
}

std::optional<core::ThreadEnd> spawn_audio_thread(AudioCaptureConfig config) {
  // The lambda owns the config. The stop callback sets the config's stop flag when the thread's
  // stop is requested, at once if it already was.
  return core::program_threads().start("audio", [config = std::move(config)](std::stop_token stop) mutable {
    std::stop_callback ending(stop, [flag = config.stop] {
      if (flag) flag->store(true);
    });
    platform::name_audio_thread();
    run_process_audio_capture(std::move(config));
  });
}

}  // namespace cvx::media
